// The pending sign-in state in `auth.json`. Every operation on the file runs one at a time, so two
// links that arrive together cannot both read the same state before either has deleted it.
import { invoke } from '../lib/bridge';

export const AUTH_STORE_FILE = 'auth.json';
export const AUTH_STATE_KEY = 'auth_state';

let storePromise: Promise<number> | null = null;
let queue: Promise<unknown> = Promise.resolve();

/** The file's handle, loaded once per page; a failed load stays failed. */
function authStore(): Promise<number> {
  storePromise ??= invoke<number>('plugin:store|load', { path: AUTH_STORE_FILE });
  return storePromise;
}

function serialized<T>(operation: () => Promise<T>): Promise<T> {
  const run = queue.then(operation, operation);
  queue = run.catch(() => undefined);
  return run;
}

/** Stores a fresh state, replacing an earlier one, and answers it. */
export function storeNewAuthState(): Promise<string> {
  return serialized(async () => {
    const state = crypto.randomUUID();
    const rid = await authStore();
    await invoke('plugin:store|set', { rid, key: AUTH_STATE_KEY, value: state });
    await invoke('plugin:store|save', { rid });
    return state;
  });
}

/**
 * Answers whether the link's state is the pending one, and then removes it, so that one state serves
 * at most one link. A link with another state, or none, leaves it in place and writes nothing: any
 * program may open a link, and a forged one must not undo the sign-in the user started (nor cost a
 * write of the file each).
 */
export function claimAuthState(linkState: string | null): Promise<boolean> {
  return serialized(async () => {
    const rid = await authStore();
    const [stored] = await invoke<[unknown, boolean]>('plugin:store|get', { rid, key: AUTH_STATE_KEY });
    const matches = typeof stored === 'string' && stored !== '' && !!linkState && linkState === stored;
    if (!matches) return false;
    await invoke('plugin:store|delete', { rid, key: AUTH_STATE_KEY });
    await invoke('plugin:store|save', { rid });
    return true;
  });
}

/** Forgets the loaded handle; tests start each case with a fresh page. */
export function resetAuthStateForTests(): void {
  storePromise = null;
  queue = Promise.resolve();
}
