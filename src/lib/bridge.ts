// The page's one door to the desktop host. No other module touches the injected host object:
// everything else calls `invoke`, `listen` and `isHostAvailable` from here.

/** Arguments of a command: a JSON object, or raw bytes sent as the request body. */
export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface InvokeOptions {
  /** With a raw-bytes body, the command's other arguments (values percent-encoded). */
  headers?: Record<string, string>;
}

export interface HostEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: HostEvent<T>) => void;

/** Stops a listener. Never rejects; the handler is detached even if the host fails to drop it. */
export type UnlistenFn = () => Promise<void>;

/** Addresses the host hands over in place of the build's; each only when replaced. */
export interface HostServiceOverrides {
  websiteUrl?: string;
  supabaseUrl?: string;
  supabaseAnonKey?: string;
}

/** What the host injects at document start (docs/commands.md, Transport). */
export interface QuillboxHost {
  platform: string;
  version: string;
  /** Stand-in addresses of a test run, in place of the build's (automation only). */
  services?: HostServiceOverrides;
  invoke(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __QUILLBOX_HOST__?: QuillboxHost;
  }
}

/** The label of the program's one window. */
export const MAIN_WINDOW_LABEL = 'main';

export const HOST_UNAVAILABLE_MESSAGE = 'The desktop host is not available';

function host(): QuillboxHost | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUILLBOX_HOST__;
}

/** True when the page runs inside the desktop host. */
export function isHostAvailable(): boolean {
  return host() != null;
}

/**
 * Invokes a host command or a platform command (`plugin:<service>|<command>`). Resolves with the
 * command's JSON answer (an ArrayBuffer for raw-bytes answers); rejects with the host's error text.
 * Outside the host it rejects with an Error.
 */
export function invoke<T = unknown>(
  command: string,
  args?: InvokeArgs,
  options?: InvokeOptions,
): Promise<T> {
  const current = host();
  if (!current) return Promise.reject(new Error(HOST_UNAVAILABLE_MESSAGE));
  try {
    return current.invoke(command, args, options) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Listens to a host event; answers the function that stops listening. */
export async function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
): Promise<UnlistenFn> {
  const current = host();
  if (!current) throw new Error(HOST_UNAVAILABLE_MESSAGE);
  let active = true;
  const hostUnlisten = await current.listen(event, (received) => {
    if (active) handler(received as HostEvent<T>);
  });
  return async () => {
    if (!active) return;
    active = false;
    try {
      await hostUnlisten();
    } catch {
      // The handler is already detached on this side; a listener the host keeps is harmless.
    }
  };
}

/** The operating system's name as the host reports it to the page (no command is sent). */
export function hostPlatform(): string {
  const platform = host()?.platform;
  if (typeof platform !== 'string' || platform === '') {
    throw new Error('The host reported no platform name');
  }
  return platform;
}

/** The stand-in addresses the host hands over (only under automation); empty otherwise. */
export function hostServiceOverrides(): HostServiceOverrides {
  const services = host()?.services;
  if (typeof services !== 'object' || services === null) return {};
  const text = (value: unknown) => (typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined);
  const overrides: HostServiceOverrides = {};
  const websiteUrl = text(services.websiteUrl);
  if (websiteUrl) overrides.websiteUrl = websiteUrl;
  const supabaseUrl = text(services.supabaseUrl);
  const supabaseAnonKey = text(services.supabaseAnonKey);
  // The backend comes as a pair: an address without its key reaches nothing.
  if (supabaseUrl && supabaseAnonKey) Object.assign(overrides, { supabaseUrl, supabaseAnonKey });
  return overrides;
}
