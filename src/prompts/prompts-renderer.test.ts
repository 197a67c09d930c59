import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../logger', () => ({
  logger: { trace: vi.fn(), debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() },
}));

import { logger } from '../logger';
import { waitForStoreHydrated } from '../lib/store-utils';
import { loadSortable } from '../lib/sortable';
import { sortableInstances, sweepSortables } from '../ui/list-renderer';
import {
  filterPromptItems,
  promptEntryToRenderableItem,
  renderPromptItem,
  renderPromptsView,
} from './prompts-renderer';
import { promptsStore } from './prompts-store';
import type { PromptEntry } from './types';

let clock = 1000;
function prompt(id: string, description: string, content: string, fields: Partial<PromptEntry> = {}): PromptEntry {
  clock += 1;
  return { id, timestamp: clock, description, content, isExecuting: false, ...fields };
}

const LIBRARY = [
  prompt('fix', 'Fix grammar', 'Correct the grammar of {clipboard}'),
  prompt('tone', 'Change tone', 'Rewrite {clipboard} in a FRIENDLY voice'),
  prompt('sum', 'Summarize', 'Summarize {clipboard} in three bullet points'),
];

let container: HTMLElement;

function draw(prompts: PromptEntry[], query?: string, lastPromptResultId?: string): void {
  renderPromptsView(container, prompts, query, lastPromptResultId);
}

function itemElement(markup: string): HTMLElement {
  const template = document.createElement('template');
  template.innerHTML = markup;
  expect(template.content.children).toHaveLength(1);
  return template.content.firstElementChild as HTMLElement;
}

const drawnIds = () => Array.from(container.querySelectorAll('.prompt-entry'), (el) => el.id);
const heading = () => container.querySelector('.prompts-content-wrapper > h2, .prompts-content-wrapper .category-section > h2')?.textContent;

// Loaded first, the drag library binds each list as it is drawn.
beforeAll(async () => {
  await loadSortable();
});

beforeEach(() => {
  document.body.innerHTML = '<main id="app"><div id="prompts-content"></div></main>';
  container = document.getElementById('prompts-content')!;
  vi.mocked(logger.debug).mockClear();
});

afterEach(() => {
  container.replaceChildren();
  sweepSortables();
});

describe('one prompt item', () => {
  const tricky = 'Tags <b>bold</b> & "quoted"';
  it.each([
    {
      what: 'idle',
      entry: prompt('p1', 'Fix grammar', 'c'),
      last: undefined,
      classes: 'entry-base prompt-entry',
      label: 'Prompt: Fix grammar - Tab to navigate, Enter to generate and copy',
      mark: false,
      spinner: false,
    },
    {
      what: 'its answer on the clipboard',
      entry: prompt('p1', 'Fix grammar', 'c'),
      last: 'prompt-p1',
      classes: 'entry-base prompt-entry',
      label: 'Prompt: Fix grammar, on clipboard - Tab to navigate, Enter to generate and copy',
      mark: true,
      spinner: false,
    },
    {
      what: 'executing',
      entry: prompt('p1', 'Fix grammar', 'c', { isExecuting: true }),
      last: 'prompt-other',
      classes: 'entry-base prompt-entry prompt-loading loading-pulse',
      label: 'Prompt: Fix grammar, currently executing',
      mark: false,
      spinner: true,
    },
    {
      what: 'a description with <, & and "',
      entry: prompt('p"1', tricky, 'c'),
      last: 'prompt-p"1',
      classes: 'entry-base prompt-entry',
      label: `Prompt: ${tricky}, on clipboard - Tab to navigate, Enter to generate and copy`,
      mark: true,
      spinner: false,
    },
  ])('$what', ({ entry, last, classes, label, mark, spinner }) => {
    const item = promptEntryToRenderableItem(entry, last);
    const el = itemElement(renderPromptItem(item));

    expect(el.tagName).toBe('DIV');
    expect(el.id).toBe(`prompt-${entry.id}`);
    expect(el.className).toBe(classes);
    expect(el.getAttribute('data-action')).toBe('execute-prompt');
    expect(el.getAttribute('data-timestamp')).toBe(String(entry.timestamp));
    expect(el.getAttribute('data-prompt-id')).toBe(entry.id);
    expect(el.getAttribute('tabindex')).toBe('0');
    expect(el.getAttribute('role')).toBe('listitem');
    expect(el.getAttribute('title')).toBe('Generate result and copy to clipboard');
    expect(el.getAttribute('aria-label')).toBe(label);

    const text = el.querySelector(':scope > .entry-content > .entry-text')!;
    const description = text.querySelector(':scope > .prompt-description.clamp-1-line')!;
    expect(description.textContent).toBe(entry.description);
    expect(description.children).toHaveLength(0);
    const indicator = text.querySelector(':scope > .current-clipboard-indicator');
    expect(indicator !== null).toBe(mark);
    if (indicator) {
      expect(indicator.getAttribute('aria-hidden')).toBe('true');
      expect(indicator.getAttribute('title')).toBe('Currently in clipboard');
      expect(indicator.querySelector('span')?.textContent).toBe('ON CLIPBOARD');
      expect(text.firstElementChild).toBe(indicator);
    }

    const actions = el.querySelector(':scope > .entry-content > .entry-actions')!;
    const loading = actions.querySelector(':scope > .prompt-loading-indicator');
    expect(loading !== null).toBe(spinner);
    if (loading) {
      expect(loading.getAttribute('aria-live')).toBe('polite');
      expect(loading.getAttribute('aria-label')).toBe('Executing prompt');
      expect(loading.querySelector('.prompt-spinner')).not.toBeNull();
    }
    const menu = actions.querySelector<HTMLButtonElement>(':scope > button.menu-toggle-button')!;
    expect(menu.getAttribute('data-action')).toBe('toggle-entry-dialog');
    expect(menu.getAttribute('data-timestamp')).toBe(String(entry.timestamp));
    expect(menu.getAttribute('data-prompt-id')).toBe(entry.id);
    expect(menu.getAttribute('title')).toBe('Show prompt actions');
    expect(menu.getAttribute('aria-label')).toBe('Show actions for this prompt');
    expect(menu.getAttribute('tabindex')).toBe('-1');
    expect(menu.disabled).toBe(spinner);
    expect(menu.querySelector('svg')).not.toBeNull();
    expect(el.querySelector('[style]')).toBeNull();
  });

  it('puts no markup of a description into the page', () => {
    const markup = renderPromptItem(promptEntryToRenderableItem(prompt('x', '<img src=x onerror=alert(1)>"a', 'c')));
    const el = itemElement(markup);
    expect(el.querySelector('img')).toBeNull();
    expect(el.querySelector('.prompt-description')!.textContent).toBe('<img src=x onerror=alert(1)>"a');
    expect(el.getAttributeNames()).not.toContain('onerror');
  });
});

describe('filterPromptItems', () => {
  const items = LIBRARY.map((entry) => promptEntryToRenderableItem(entry));
  it.each([
    { query: 'grammar', found: ['prompt-fix'] },
    { query: '  SUMMA  ', found: ['prompt-sum'] },
    { query: 'friendly', found: ['prompt-tone'] },
    { query: '{clipboard}', found: ['prompt-fix', 'prompt-tone', 'prompt-sum'] },
    { query: '   ', found: ['prompt-fix', 'prompt-tone', 'prompt-sum'] },
    { query: 'nothing like it', found: [] },
  ])('"$query" keeps $found', ({ query, found }) => {
    expect(filterPromptItems(items, query).map((item) => item.id)).toEqual(found);
  });
});

describe('renderPromptsView', () => {
  it('an empty library shows the title and the empty message', () => {
    draw([]);
    const wrapper = container.firstElementChild!;
    expect(container.children).toHaveLength(1);
    expect(wrapper.className).toBe('prompts-content-wrapper');
    expect(heading()).toBe('AI Prompts');
    expect(wrapper.querySelector('.empty-state')?.textContent).toBe(
      'No prompts available. Click the + button to add your first prompt.',
    );
    expect(drawnIds()).toEqual([]);
  });

  it('without a query draws one sortable "AI Prompts" section in the given order', () => {
    draw(LIBRARY, undefined, 'prompt-tone');
    expect(heading()).toBe('AI Prompts');
    expect(container.querySelectorAll('.category-section')).toHaveLength(1);
    expect(drawnIds()).toEqual(['prompt-fix', 'prompt-tone', 'prompt-sum']);
    const list = container.querySelector<HTMLElement>('.category-section .entries-list')!;
    expect(list.classList.contains('sortable-list')).toBe(true);
    expect(sortableInstances.has(list)).toBe(true);
    expect(container.querySelector('#prompt-tone .current-clipboard-indicator')).not.toBeNull();
    expect(container.querySelectorAll('.current-clipboard-indicator')).toHaveLength(1);
  });

  it.each([
    { query: 'TONE', ids: ['prompt-tone'] },
    { query: 'three bullet', ids: ['prompt-sum'] },
    { query: '  ', ids: ['prompt-fix', 'prompt-tone', 'prompt-sum'] },
  ])('the query "$query" lists its matches as search results, not reorderable', ({ query, ids }) => {
    draw(LIBRARY, query);
    const list = container.querySelector<HTMLElement>('[data-search-active="true"]')!;
    expect(list.classList.contains('entries-list')).toBe(true);
    expect(container.querySelector('.clipboard-title')?.textContent).toBe('Search results:');
    expect(drawnIds()).toEqual(ids);
    expect(list.classList.contains('sortable-list')).toBe(false);
    expect(sortableInstances.has(list)).toBe(false);
  });

  it('a query without matches names the prompts in the no-results message', () => {
    draw(LIBRARY, 'xyz');
    expect(drawnIds()).toEqual([]);
    expect(container.querySelector('.empty-state')?.textContent).toBe('No ai prompts found for "xyz"');
  });

  it('rebuilds every item on every render and releases the drag binding of the list it replaced', () => {
    draw(LIBRARY);
    const before = container.querySelector('#prompt-fix');
    const oldList = container.querySelector<HTMLElement>('.sortable-list')!;
    draw(LIBRARY);
    expect(container.querySelector('#prompt-fix')).not.toBe(before);
    expect(sortableInstances.has(oldList)).toBe(false);
    expect(sortableInstances.size).toBe(1);
  });

  it('logs the length of the query, never the query', () => {
    draw(LIBRARY, 'my secret words');
    const lines = vi.mocked(logger.debug).mock.calls.map((call) => String(call[0]));
    expect(lines.some((line) => line.startsWith('[PROMPT_RENDERER]') && line.includes('15 characters'))).toBe(true);
    expect(lines.some((line) => line.includes('secret'))).toBe(false);
  });
});

describe('reordering', () => {
  beforeEach(async () => {
    await waitForStoreHydrated(promptsStore, 'prompts');
    promptsStore.setState({ prompts: LIBRARY.map((entry) => ({ ...entry })), defaultsInitialized: true });
  });

  it('a drag that moved the third prompt to the top hands the ids without their prefix to the store', () => {
    draw(promptsStore.getState().getPrompts());
    const list = container.querySelector<HTMLElement>('.sortable-list')!;
    // What the drag leaves behind: the third element first, then the end of the drag.
    list.insertBefore(list.children[2]!, list.firstElementChild);
    sortableInstances.get(list)!.option('onEnd')!({ oldIndex: 2, newIndex: 0 } as never);

    expect(promptsStore.getState().getPrompts().map((entry) => entry.id)).toEqual(['sum', 'fix', 'tone']);
    expect(promptsStore.getState().prompts.map((entry) => [entry.id, entry.sortOrder])).toEqual([
      ['fix', 1],
      ['tone', 2],
      ['sum', 0],
    ]);
  });
});
