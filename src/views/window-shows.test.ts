// The whole page, started once on the fake host: what Enter takes after each show of the window. A
// key goes to the element that has the focus, as the web view sends it.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import pageHtml from '../../index.html?raw';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../lib/testing/fakeHost';

vi.mock('virtual:emoji-data', () => import('../lib/testing/no-emoji-data'));

const PAGE_BODY = /<body>([\s\S]*)<\/body>/.exec(pageHtml)![1]!;

let fake: FakeHost;
/** What the clipboard held at each paste. */
const pasted: string[] = [];

function entryTexts(): string[] {
  return [...document.querySelectorAll('.clipboard-entry p')].map((text) => text.textContent ?? '');
}

function pressEnter(): void {
  const target = document.activeElement ?? document.body;
  target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
}

async function copy(text: string): Promise<void> {
  fake.clipboard.text = text;
  fake.emit('clipboard-changed');
  await vi.waitFor(() => expect(entryTexts()).toContain(text));
}

/** Enter once; answers what was pasted. */
async function enterPastes(): Promise<string> {
  const pastes = pasted.length;
  pressEnter();
  await vi.waitFor(() => expect(pasted).toHaveLength(pastes + 1));
  return pasted.at(-1)!;
}

beforeAll(async () => {
  fake = installFakeHost();
  fake.clipboard.text = 'A';
  fake.handle('hide_and_paste', () => {
    pasted.push(fake.clipboard.text ?? '');
    fake.hideWindow();
    return null;
  });
  document.body.innerHTML = PAGE_BODY;
  const { main } = await import('../app/main');
  await main();
  await vi.waitFor(() => expect(entryTexts()).toEqual(['A']));
});

afterAll(() => uninstallFakeHost());

describe('Enter after a show of the window', () => {
  it('takes the newest entry at every show, not the one picked before the hide', async () => {
    expect(await enterPastes()).toBe('A');
    expect(fake.window.visible).toBe(false);

    for (const text of ['B', 'C']) {
      await copy(text);
      fake.showWindow();
      expect(await enterPastes()).toBe(text);
    }
  });

  it('takes the first pinned entry when one is pinned, whatever had the focus before the hide', async () => {
    const { sessionClipboardStore } = await import('../clipboard/store');
    const pinned = sessionClipboardStore.getState().entries.find((entry) => entry.content === 'A')!;
    sessionClipboardStore.getState().togglePin(pinned.timestamp);
    fake.showWindow();
    await vi.waitFor(() => expect(document.querySelector('.clipboard-entry.pinned p')?.textContent).toBe('A'));
    expect(await enterPastes()).toBe('A');

    await copy('D');
    fake.showWindow();
    // Within one show the focus stays where the user put it, through the renders of new copies.
    const newest = [...document.querySelectorAll<HTMLElement>('.clipboard-entry')].find((el) => el.textContent?.includes('D'))!;
    newest.focus();
    await copy('E');
    expect(document.activeElement?.id).toBe(newest.id);
    expect(await enterPastes()).toBe('D');

    await copy('F');
    fake.showWindow();
    expect(await enterPastes()).toBe('A');
  });
});
