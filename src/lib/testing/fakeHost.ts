// A fake desktop host for page unit tests (jsdom). It installs `window.__QUILLBOX_HOST__` and
// answers commands as docs/commands.md says, from small in-memory services that tests read and
// script. Answers arrive asynchronously, in call order; event delivery is synchronous.
//
//   const fake = installFakeHost();                 // afterEach: uninstallFakeHost()
//   fake.store.seed('app-store.json', { 'settings-store': '{"state":{},"version":1}' });
//   fake.clipboard.image = { width: 1, height: 1, rgba: new Uint8Array(4) };
//   fake.dialog.savePath = '/tmp/out.png';          // null: the user cancels
//   fake.fail('hide_and_paste', 'Failed to get main window', 1);
//   fake.handle('plugin:dialog|ask', ({ message }) => message.includes('Clear'));
//   fake.emit('clipboard-changed');                 // to every listener, now
//   fake.callsTo('plugin:store|set'); fake.logs;    // what the page sent
//
// Platform commands outside the permission tables and unknown host commands fail with the
// bridge's own texts. Log lines (single or batched) go to `logs`, not to `calls`.
import type { EventHandler, HostServiceOverrides, InvokeArgs, InvokeOptions, QuillboxHost } from '../bridge';
import { FLUSH_LOGS_EVENT } from '../../logger';
import { hostCommandNames } from 'virtual:host-commands';
import { GRANTED_PLATFORM_COMMANDS } from './granted-commands';

export interface FakeCall {
  command: string;
  /** JSON arguments as sent (a copy), or the raw body as a Uint8Array. */
  args: unknown;
  headers?: Record<string, string>;
}

export interface FakeLogLine {
  level: number;
  message: string;
  location?: string;
}

export interface FakeImage {
  width: number;
  height: number;
  rgba: Uint8Array;
  /** The PNG the page wrote: the host answers it as the full-size image instead of encoding anew. */
  png?: Uint8Array;
}

/** Answers a call; throw a string (or an Error) to fail it with that text. */
export type FakeHandler = (args: any, call: FakeCall) => unknown;

export interface InstallOptions {
  platform?: string;
  version?: string;
  /** Stand-in addresses, as the host hands them over under automation. */
  services?: HostServiceOverrides;
}

// The host's own command names, read from its command table (tools/host-commands.mjs).
const HOST_COMMANDS: ReadonlySet<string> = new Set(hostCommandNames);

const MAX_U64 = 18446744073709551615;
const OPENER_SCOPE = [/^mailto:/, /^tel:/, /^http:\/\//, /^https:\/\//];

function jsonCopy<T>(value: T): T {
  return value === undefined ? value : JSON.parse(JSON.stringify(value));
}

// Bytes made by the test environment's own TextEncoder belong to another realm than the page's
// Uint8Array: told apart by their kind, not by instanceof.
function isBytes(value: unknown): value is Uint8Array | ArrayBuffer {
  return ArrayBuffer.isView(value) || Object.prototype.toString.call(value) === '[object ArrayBuffer]';
}

function bytesOf(value: Uint8Array | ArrayBuffer): Uint8Array {
  return ArrayBuffer.isView(value) ? new Uint8Array(value) : new Uint8Array(value.slice(0));
}

function errorTextOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The key-value store service: files on "disk" (as last saved) and the loaded, unsaved values. */
export class FakeStoreService {
  private readonly disk = new Map<string, Record<string, unknown>>();
  private readonly loaded = new Map<string, Record<string, unknown>>();
  /** Files on "disk" that hold no store, by path: their text. */
  private readonly damaged = new Map<string, string>();

  /** The folder the fake's store files live in, as `set_aside` names them. */
  static readonly FOLDER = '/fake-data';

  /** Puts a file that holds no store on disk: loads fail until it is set aside (or repaired). */
  damage(path: string, text: string): void {
    this.damaged.set(path, text);
  }

  /** The text of a damaged file or of its copy set aside, by path. */
  damagedText(path: string): string | undefined {
    return this.damaged.get(path);
  }

  /** @internal */
  unreadable(path: string): string | undefined {
    if (!this.damaged.has(path) || this.loaded.has(path)) return undefined;
    return `Failed to load store ${path}: Store file ${FakeStoreService.FOLDER}/${path} cannot be read (not valid JSON); it is kept as it is and is not overwritten until it is repaired or removed`;
  }

  /** @internal Moves a damaged file to the first free `<path>.unreadable[-N]`; answers its full path. */
  setAside(path: string): string | null {
    const text = this.damaged.get(path);
    if (text === undefined || this.loaded.has(path)) return null;
    let copy = `${path}.unreadable`;
    for (let number = 2; this.damaged.has(copy) || this.disk.has(copy); number += 1) copy = `${path}.unreadable-${number}`;
    this.damaged.delete(path);
    this.damaged.set(copy, text);
    return `${FakeStoreService.FOLDER}/${copy}`;
  }

  /** Puts a file on disk, as if an earlier run had saved it. */
  seed(path: string, values: Record<string, unknown>): void {
    this.disk.set(path, jsonCopy(values));
  }

  /** The file as last saved, or undefined when never saved or seeded. */
  saved(path: string): Record<string, unknown> | undefined {
    const file = this.disk.get(path);
    return file && jsonCopy(file);
  }

  /** The values of a loaded store, saved or not. */
  live(path: string): Record<string, unknown> | undefined {
    const values = this.loaded.get(path);
    return values && jsonCopy(values);
  }

  /** @internal */
  open(path: string): Record<string, unknown> {
    let values = this.loaded.get(path);
    if (!values) {
      values = jsonCopy(this.disk.get(path) ?? {});
      this.loaded.set(path, values);
    }
    return values;
  }

  /** @internal */
  save(path: string): void {
    this.disk.set(path, jsonCopy(this.loaded.get(path) ?? {}));
  }
}

type Resource =
  | { kind: 'store'; path: string }
  | { kind: 'image'; image: FakeImage }
  | { kind: 'text'; utf8: Uint8Array };

const continuesCharacter = (byte: number | undefined) => byte !== undefined && (byte & 0xc0) === 0x80;

interface Listener {
  id: number;
  event: string;
  handler: EventHandler;
}

export class FakeHost {
  /** Every call in order, listen/unlisten included; log lines go to `logs` instead. */
  readonly calls: FakeCall[] = [];
  private readonly sentLogs: FakeLogLine[] = [];
  /** How many `plugin:log|batch` calls the page made. */
  logBatches = 0;

  /** The page's log lines in order; reading sends the logger's waiting lines first. */
  get logs(): FakeLogLine[] {
    if (installed === this) flushPageLogs();
    return this.sentLogs;
  }

  /** The log lines the page has sent so far, the logger's waiting ones left waiting. */
  get sentLogLines(): readonly FakeLogLine[] {
    return this.sentLogs;
  }
  readonly store = new FakeStoreService();
  /** Texts of more UTF-8 bytes than this are read in pieces of at most this size (the host's kMaxReadPieceUtf8Bytes). */
  maxReadPieceUtf8Bytes = 1 << 20;
  readonly clipboard: { text: string | null; image: FakeImage | null; writtenPng: Uint8Array | null } =
    { text: null, image: null, writtenPng: null };
  /** What the watcher read at each change reported with a sighting; see sight(). */
  readonly sightings = new Map<number, { text: string | null; image: FakeImage | null }>();
  private lastSighting = 0;

  /** Keeps the clipboard as it is now as the watcher's read of a change; answers its number. */
  sight(): number {
    this.lastSighting += 1;
    this.sightings.set(this.lastSighting, { text: this.clipboard.text, image: this.clipboard.image });
    return this.lastSighting;
  }
  /** `savePath` answers the save dialog (null: cancelled); `askAnswer` the yes/no question. */
  readonly dialog: {
    savePath: string | null;
    askAnswer: boolean;
    messages: Array<{ message: string; title?: string; kind?: string }>;
  } = { savePath: null, askAnswer: false, messages: [] };
  /** Files written through the file service, by path. */
  readonly files = new Map<string, Uint8Array>();
  readonly opened: string[] = [];
  readonly window = { visible: true, focused: true, minimized: false, maximized: false, closed: false, badge: null as string | null };
  readonly notification = {
    granted: true,
    requestAnswer: 'granted' as 'granted' | 'denied' | 'default',
    sent: [] as unknown[],
  };
  autostart = false;
  /** The interval the host keeps (clamped), null until the page sets one. */
  pollingIntervalMs: number | null = null;
  pasteCount = 0;
  exited = false;
  /** How the page process before this page ended; told once, as the host does. */
  pageEnd: string | null = null;
  version: string;
  platform: string;
  services: HostServiceOverrides;

  private readonly handlers = new Map<string, FakeHandler>();
  private readonly failures = new Map<string, { text: string; remaining: number }>();
  private readonly resources = new Map<number, Resource>();
  private readonly admittedPaths = new Set<string>();
  private listeners: Listener[] = [];
  private nextRid = 1;
  private nextListenerId = 1;

  constructor(options: InstallOptions = {}) {
    this.platform = options.platform ?? 'linux';
    this.version = options.version ?? '0.0.8';
    this.services = options.services ?? {};
    this.installDefaults();
  }

  /** The object the host injects into the page; `platform` and `version` follow the fields. */
  readonly hostObject: QuillboxHost = (() => {
    const fake = this;
    return {
      get platform() {
        return fake.platform;
      },
      get version() {
        return fake.version;
      },
      get services() {
        return fake.services;
      },
      invoke: (command: string, args?: InvokeArgs, options?: InvokeOptions) =>
        fake.invoke(command, args, options),
      listen: (event: string, handler: EventHandler) => fake.listen(event, handler),
    };
  })();

  /** Hides the window, and the page turns hidden as the web view makes it. */
  hideWindow(): void {
    this.window.visible = false;
    setPageVisibility('hidden');
  }

  /** Shows and focuses the window as the hot key and the tray do: the page turns visible, then focused. */
  showWindow(): void {
    Object.assign(this.window, { visible: true, focused: true });
    setPageVisibility('visible');
    this.emit('host://focus');
  }

  /** Replaces the answer of a command. */
  handle(command: string, handler: FakeHandler): void {
    this.handlers.set(command, handler);
  }

  /** Makes a command fail with `text`, `times` times (every time by default). */
  fail(command: string, text: string, times = Infinity): void {
    this.failures.set(command, { text, remaining: times });
  }

  callsTo(command: string): FakeCall[] {
    return this.calls.filter((call) => call.command === command);
  }

  commandNames(): string[] {
    return this.calls.map((call) => call.command);
  }

  /** Sends a host event to every listener of that name, now. */
  emit(event: string, payload: unknown = null): void {
    for (const listener of this.listeners.filter((l) => l.event === event)) {
      listener.handler({ event, id: listener.id, payload: jsonCopy(payload) });
    }
  }

  listenerCount(event: string): number {
    return this.listeners.filter((listener) => listener.event === event).length;
  }

  /** Resource ids the page holds and has not closed (images and stores). */
  openResources(kind?: Resource['kind']): number[] {
    return [...this.resources.entries()].filter(([, r]) => !kind || r.kind === kind).map(([rid]) => rid);
  }

  private invoke(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown> {
    const raw = isBytes(args);
    // As the host's bridge: arguments that cannot be sent, or are no JSON object, fail in their turn.
    let sent: unknown;
    try {
      sent = raw ? bytesOf(args) : jsonCopy(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(`invalid args for command \`${command}\`: ${errorTextOf(error)}`);
    }
    if (!raw && (sent === null || typeof sent !== 'object' || Array.isArray(sent))) {
      return Promise.reject(`invalid args for command \`${command}\`: not a JSON object`);
    }
    const call: FakeCall = { command, args: sent };
    if (options?.headers) call.headers = { ...options.headers };
    if (command === 'plugin:log|log') {
      this.sentLogs.push(call.args as FakeLogLine);
    } else if (command === 'plugin:log|batch') {
      this.sentLogs.push(...((call.args as { records?: FakeLogLine[] }).records ?? []));
      this.logBatches++;
    } else {
      this.calls.push(call);
    }
    let answer: unknown;
    try {
      answer = this.answer(call);
    } catch (error) {
      return Promise.reject(errorTextOf(error));
    }
    return Promise.resolve(answer).then(
      (value) => (isBytes(value) ? bytesOf(value).buffer : jsonCopy(value ?? null)),
      (error) => Promise.reject(errorTextOf(error)),
    );
  }

  private answer(call: FakeCall): unknown {
    const { command } = call;
    if (command.startsWith('plugin:')) {
      if (!GRANTED_PLATFORM_COMMANDS.has(command)) throw `Command ${command} not allowed by ACL`;
    } else if (!HOST_COMMANDS.has(command)) {
      throw `Command ${command} not found`;
    }
    const failure = this.failures.get(command);
    if (failure && failure.remaining > 0) {
      failure.remaining -= 1;
      throw failure.text;
    }
    const handler = this.handlers.get(command);
    if (!handler) throw `The fake host has no answer for ${command}; script one with handle()`;
    return handler(call.args, call);
  }

  private async listen(event: string, handler: EventHandler): Promise<() => Promise<void>> {
    const id = this.nextListenerId++;
    await this.invoke('plugin:event|listen', { event, handler: id });
    this.listeners.push({ id, event, handler });
    return async () => {
      await this.invoke('plugin:event|unlisten', { event, eventId: id });
      this.listeners = this.listeners.filter((listener) => listener.id !== id);
    };
  }

  private addResource(resource: Resource): number {
    const rid = this.nextRid++;
    this.resources.set(rid, resource);
    return rid;
  }

  private resource<K extends Resource['kind']>(rid: unknown, kind: K): Extract<Resource, { kind: K }> {
    const found = typeof rid === 'number' ? this.resources.get(rid) : undefined;
    if (!found || found.kind !== kind) throw `resource id ${String(rid)} is invalid`;
    return found as Extract<Resource, { kind: K }>;
  }

  private storeValues(rid: unknown): { path: string; values: Record<string, unknown> } {
    const { path } = this.resource(rid, 'store');
    return { path, values: this.store.open(path) };
  }

  private installDefaults(): void {
    const h = (command: string, handler: FakeHandler) => this.handlers.set(command, handler);
    const requireLabel = (args: { label?: unknown }) => {
      if (args.label !== 'main') throw `window not found: ${String(args.label)}`;
    };

    for (const command of HOST_COMMANDS) h(command, () => null);
    h('hide_app', () => {
      this.hideWindow();
      return null;
    });
    h('hide_and_paste', () => {
      this.hideWindow();
      this.pasteCount += 1;
      return null;
    });
    h('show_app', () => {
      Object.assign(this.window, { visible: true, focused: true });
      setPageVisibility('visible');
      return null;
    });
    h('take_page_end', () => {
      const reason = this.pageEnd;
      this.pageEnd = null;
      return reason === null ? null : { reason };
    });
    h('exit_app', () => {
      this.exited = true;
      return null;
    });
    h('set_polling_interval', (args: { intervalMs?: unknown }) => {
      const prefix = 'invalid args `intervalMs` for command `set_polling_interval`: ';
      if (!('intervalMs' in args)) {
        throw `${prefix}command set_polling_interval missing required key intervalMs`;
      }
      const value = args.intervalMs;
      if (typeof value !== 'number' || !Number.isInteger(value) || value < 0 || value > MAX_U64) {
        throw `${prefix}invalid type: ${JSON.stringify(value)}, expected u64`;
      }
      this.pollingIntervalMs = Math.min(50000, Math.max(100, value));
      return null;
    });

    h('plugin:event|listen', () => null);
    h('plugin:event|unlisten', () => null);

    // Key-value store.
    h('plugin:store|load', (args: { path: string }) => {
      const existing = this.openResources('store').find(
        (rid) => (this.resources.get(rid) as { path: string }).path === args.path,
      );
      if (existing !== undefined) return existing;
      const unreadable = this.store.unreadable(args.path);
      if (unreadable !== undefined) throw unreadable;
      this.store.open(args.path);
      return this.addResource({ kind: 'store', path: args.path });
    });
    h('plugin:store|set_aside', (args: { path: string }) => this.store.setAside(args.path));
    h('plugin:store|get', (args: { rid: number; key: string }) => {
      const { values } = this.storeValues(args.rid);
      return Object.hasOwn(values, args.key) ? [values[args.key], true] : [null, false];
    });
    h('plugin:store|set', (args: { rid: number; key: string; value?: unknown; text?: number }) => {
      const { values } = this.storeValues(args.rid);
      if (Object.hasOwn(args, 'value') || !Object.hasOwn(args, 'text')) {
        values[args.key] = args.value;
        return null;
      }
      // A long text the page sent in pieces: taken, and its resource released.
      const { utf8 } = this.resource(args.text!, 'text');
      this.resources.delete(args.text!);
      values[args.key] = new TextDecoder().decode(utf8);
      return null;
    });
    h('plugin:store|delete', (args: { rid: number; key: string }) => {
      const { values } = this.storeValues(args.rid);
      const existed = Object.hasOwn(values, args.key);
      delete values[args.key];
      return existed;
    });
    h('plugin:store|save', (args: { rid: number }) => {
      this.store.save(this.storeValues(args.rid).path);
      return null;
    });

    // Clipboard and image resources.
    // With `sighting`, what the watcher read at a change (see sight()), as the host answers it.
    const seen = (args: { sighting?: number } | undefined) => {
      if (args?.sighting === undefined) return this.clipboard;
      const held = this.sightings.get(args.sighting);
      if (!held) throw "The watcher's read of that change is no longer kept";
      return held;
    };
    h('plugin:clipboard-manager|read_image', (args: { sighting?: number } | undefined) => {
      const { image } = seen(args);
      if (!image) throw 'The clipboard holds no image';
      if (args?.sighting !== undefined) this.sightings.delete(args.sighting);
      return this.addResource({ kind: 'image', image });
    });
    h('plugin:clipboard-manager|read_text', () => {
      if (this.clipboard.text === null) throw 'The clipboard holds no text';
      return this.clipboard.text;
    });
    h('read_clipboard_text', (args: { sighting?: number } | undefined) => {
      const { text } = seen(args);
      if (args?.sighting !== undefined) this.sightings.delete(args.sighting);
      if (text === null) throw 'The clipboard holds no text';
      const utf8 = new TextEncoder().encode(text);
      if (utf8.length <= this.maxReadPieceUtf8Bytes) return { text };
      return { rid: this.addResource({ kind: 'text', utf8 }), bytes: utf8.length };
    });
    h('read_text_piece', (args: { rid: number; offset: number }) => {
      const { utf8 } = this.resource(args.rid, 'text');
      const { offset } = args;
      if (!(offset >= 0 && offset <= utf8.length) || continuesCharacter(utf8[offset])) {
        throw `invalid args \`offset\` for command \`read_text_piece\`: ${offset} is not where a character of the text begins`;
      }
      let end = Math.min(utf8.length, offset + this.maxReadPieceUtf8Bytes);
      while (end < utf8.length && continuesCharacter(utf8[end])) end -= 1;
      return utf8.slice(offset, end);
    });
    h('append_text_piece', (body: unknown, call: FakeCall) => {
      const prefix = 'invalid args `text` for command `append_text_piece`: ';
      if (!isBytes(body)) throw `${prefix}expected the piece's UTF-8 bytes as the raw request body`;
      const piece = bytesOf(body);
      try {
        new TextDecoder('utf-8', { fatal: true }).decode(piece);
      } catch {
        throw `${prefix}the piece is not UTF-8 text`;
      }
      const named = call.headers?.rid;
      if (named === undefined) return this.addResource({ kind: 'text', utf8: piece });
      const rid = Number(named);
      const held = this.resource(rid, 'text');
      const joined = new Uint8Array(held.utf8.length + piece.length);
      joined.set(held.utf8);
      joined.set(piece, held.utf8.length);
      held.utf8 = joined;
      return rid;
    });
    h('write_clipboard_text', (args: { rid: number }) => {
      const { utf8 } = this.resource(args.rid, 'text');
      this.resources.delete(args.rid);
      Object.assign(this.clipboard, { text: new TextDecoder().decode(utf8), image: null, writtenPng: null });
      return null;
    });
    h('plugin:clipboard-manager|write_text', (args: { text: string }) => {
      Object.assign(this.clipboard, { text: args.text, image: null, writtenPng: null });
      return null;
    });
    h('plugin:clipboard-manager|write_image', (body: Uint8Array) => {
      Object.assign(this.clipboard, { text: null, image: null, writtenPng: body });
      return null;
    });
    h('plugin:clipboard-manager|clear', () => {
      Object.assign(this.clipboard, { text: null, image: null, writtenPng: null });
      return null;
    });
    h('plugin:image|size', (args: { rid: number }) => {
      const { image } = this.resource(args.rid, 'image');
      return { width: image.width, height: image.height };
    });
    h('plugin:image|rgba', (args: { rid: number }) => this.resource(args.rid, 'image').image.rgba);
    // The host's conversion, with stand-in PNG data URLs that name the size and the pixels.
    h('process_clipboard_image', (args: { rid: number; maxThumbnailHeight?: number }) => {
      const { image } = this.resource(args.rid, 'image');
      if (image.rgba.length === 0 || image.rgba.length !== image.width * image.height * 4) {
        throw 'Invalid or mismatched RGBA data.';
      }
      const thumbHeight = args.maxThumbnailHeight ?? 150;
      const thumbWidth = Math.floor(image.width * (thumbHeight / image.height) + 0.5);
      if (thumbWidth < 1 || thumbWidth > 32767) throw 'Failed to generate thumbnail blob';
      let digest = 0x811c9dc5;
      for (const byte of image.rgba) digest = Math.imul(digest ^ byte, 0x01000193);
      const pixels = (digest >>> 0).toString(16);
      const dataUrl = (text: string) => `data:image/png;base64,${btoa(text)}`;
      const originalDataUrl = image.png
        ? `data:image/png;base64,${btoa(String.fromCharCode(...image.png))}`
        : dataUrl(`png ${image.width}x${image.height} ${pixels}`);
      const thumbnailDataUrl = dataUrl(`png ${thumbWidth}x${thumbHeight} of ${pixels}`);
      return {
        thumbnailDataUrl,
        originalDataUrl,
        dimensions: { width: image.width, height: image.height },
        thumbnailSize: thumbnailDataUrl.length,
        originalSize: originalDataUrl.length,
      };
    });
    h('plugin:resources|close', (args: { rid: number }) => {
      if (!this.resources.delete(args.rid)) throw `resource id ${String(args.rid)} is invalid`;
      return null;
    });

    // Dialogs and files.
    h('plugin:dialog|save', () => {
      const path = this.dialog.savePath;
      if (path) this.admittedPaths.add(path);
      return path;
    });
    h('plugin:dialog|ask', () => this.dialog.askAnswer);
    h('plugin:dialog|message', (args: { message: string; title?: string; kind?: string }) => {
      this.dialog.messages.push(args);
      return null;
    });
    h('plugin:fs|write_file', (body: Uint8Array, call: FakeCall) => {
      const encoded = call.headers?.path;
      if (encoded === undefined) throw 'missing file path';
      const path = decodeURIComponent(encoded);
      if (!this.admittedPaths.has(path)) throw `forbidden path: ${path}`;
      this.files.set(path, body);
      return null;
    });

    // Opener, application, start at login, OS.
    h('plugin:opener|open_url', (args: { url: string }) => {
      if (!OPENER_SCOPE.some((pattern) => pattern.test(args.url))) throw `Not allowed to open url ${args.url}`;
      this.opened.push(args.url);
      return null;
    });
    h('plugin:app|version', () => this.version);
    h('plugin:app|shell_version', () => this.version);
    h('plugin:autostart|is_enabled', () => this.autostart);
    h('plugin:autostart|enable', () => {
      this.autostart = true;
      return null;
    });
    h('plugin:autostart|disable', () => {
      this.autostart = false;
      return null;
    });
    h('plugin:os|platform', () => this.platform);
    h('plugin:os|hostname', () => 'fake-host');

    // Window.
    h('plugin:window|hide', (args) => {
      requireLabel(args);
      this.hideWindow();
      return null;
    });
    h('plugin:window|is_focused', (args) => {
      requireLabel(args);
      return this.window.focused;
    });
    h('plugin:window|is_visible', (args) => {
      requireLabel(args);
      return this.window.visible;
    });
    h('plugin:window|minimize', (args) => {
      requireLabel(args);
      this.window.minimized = true;
      return null;
    });
    h('plugin:window|toggle_maximize', (args) => {
      requireLabel(args);
      this.window.maximized = !this.window.maximized;
      return null;
    });
    h('plugin:window|close', (args) => {
      requireLabel(args);
      this.window.closed = true;
      return null;
    });
    h('plugin:window|set_badge_label', (args: { label?: string; value?: string }) => {
      requireLabel(args);
      this.window.badge = args.value ?? null;
      return null;
    });

    // Notifications.
    h('plugin:notification|is_permission_granted', () => this.notification.granted);
    h('plugin:notification|request_permission', () => {
      this.notification.granted = this.notification.requestAnswer === 'granted';
      return this.notification.requestAnswer;
    });
    h('plugin:notification|notify', (args) => {
      this.notification.sent.push(args);
      return null;
    });
  }
}

let installed: FakeHost | null = null;

/** Installs a fresh fake host as `window.__QUILLBOX_HOST__` (replacing one already there). */
/** The page's visibility as the web view reports it: the document's state and its event on a change. */
function setPageVisibility(state: DocumentVisibilityState): void {
  if (document.visibilityState === state) return;
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => state === 'hidden' });
  document.dispatchEvent(new Event('visibilitychange'));
}

/** The document's own visibility again, for the next test. */
function resetPageVisibility(): void {
  Reflect.deleteProperty(document, 'visibilityState');
  Reflect.deleteProperty(document, 'hidden');
}

export function installFakeHost(options: InstallOptions = {}): FakeHost {
  resetPageVisibility();
  const fake = new FakeHost(options);
  window.__QUILLBOX_HOST__ = fake.hostObject;
  installed = fake;
  return fake;
}

function flushPageLogs(): void {
  window.dispatchEvent(new Event(FLUSH_LOGS_EVENT));
}

/** Removes the fake host: the page then runs as in a plain browser. */
export function uninstallFakeHost(): void {
  // Lines still waiting belong to this fake, not to the next test's.
  flushPageLogs();
  delete window.__QUILLBOX_HOST__;
  installed = null;
  resetPageVisibility();
}

/** The fake host installed last, if any. */
export function currentFakeHost(): FakeHost | null {
  return installed;
}
