// The prompts view in the page's rendering road: the view manager draws it with the library, the
// query and the history's last prompt result, and a library change re-renders it while it is shown.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../sync/sync-manager', () => ({
  syncManager: {
    syncPinnedItem: vi.fn(() => Promise.resolve()),
    syncPrompt: vi.fn(() => Promise.resolve()),
    deleteSyncedItem: vi.fn(() => Promise.resolve()),
  },
}));

import { setupStoreSubscriptions } from '../app/app-subscriptions';
import { sessionClipboardStore } from '../clipboard/store';
import { waitForStoreHydrated } from '../lib/store-utils';
import { installFakeHost, uninstallFakeHost } from '../lib/testing/fakeHost';
import { sweepSortables } from '../ui/list-renderer';
import { viewManager } from '../views/view-manager';
import { uiStateStore } from '../views/store';
import { promptsStore, type PromptEntry } from './prompts-store';

function prompt(id: string, position: number): PromptEntry {
  return { id, timestamp: 500 + position, description: `About ${id}`, content: `Do ${id} with {clipboard}`, isExecuting: false };
}

const drawn = () => Array.from(document.querySelectorAll('#prompts-content .prompt-entry'), (el) => el.id);
const settle = () => new Promise((done) => setTimeout(done, 0));

beforeAll(async () => {
  installFakeHost();
  await waitForStoreHydrated(promptsStore, 'prompts');
  document.body.innerHTML = '<main id="app"><div id="clipboard-content"></div><div id="prompts-content"></div></main>';
  Element.prototype.scrollTo = vi.fn() as never;
  setupStoreSubscriptions();
});

beforeEach(async () => {
  uiStateStore.setState({ currentView: 'clipboard', searchQuery: '', isLoading: false });
  promptsStore.setState({ defaultsInitialized: true, prompts: [prompt('one', 0), prompt('two', 1)] });
  sessionClipboardStore.setState({ lastPromptResultId: undefined });
  document.getElementById('prompts-content')!.replaceChildren();
  await settle();
});

afterEach(() => {
  sweepSortables();
});

afterAll(() => {
  uninstallFakeHost();
});

describe('the prompts view in the rendering road', () => {
  it('a library change re-renders the view while it is shown, and only then', async () => {
    promptsStore.getState().addPrompt('Third', 'Third {clipboard}');
    await settle();
    expect(drawn()).toEqual([]);

    uiStateStore.getState().setCurrentView('prompts');
    await settle();
    expect(drawn()).toHaveLength(3);

    promptsStore.getState().deletePrompt('one');
    // Inside the change, without a wait.
    expect(drawn()).toEqual(['prompt-two', expect.stringMatching(/^prompt-prompt_/)]);
  });

  it('marks the prompt whose answer the history holds as the last prompt result', async () => {
    sessionClipboardStore.setState({ lastPromptResultId: 'prompt-two' });
    uiStateStore.getState().setCurrentView('prompts');
    await settle();
    expect(document.querySelector('#prompt-two .current-clipboard-indicator')).not.toBeNull();
    expect(document.querySelector('#prompt-one .current-clipboard-indicator')).toBeNull();
  });

  it('gives the focus back to the same prompt after a re-render replaced its item', async () => {
    uiStateStore.getState().setCurrentView('prompts');
    await settle();
    const before = document.getElementById('prompt-two')!;
    before.focus();
    promptsStore.getState().setError('two', 'failed');
    await viewManager.updateCurrentView();
    const after = document.getElementById('prompt-two')!;
    expect(after).not.toBe(before);
    expect(document.activeElement).toBe(after);
  });
});
