// The emoji view: the data set's categories with "Frequently Used" first, or the search results.
import { sessionClipboardStore } from '../clipboard/store';
import { LANGUAGE_CHANGED_EVENT, t } from '../i18n';
import { failureText } from '../lib/error-utils';
import { logger } from '../logger';
import { settingsStore } from '../settings/settings-store';
import { renderList, type ListCategory, type ListRendererOptions } from '../ui/list-renderer';
import { EMOJI_DATA_SET } from './emoji-data';
import { clearEmojiI18nCache, getEmojiI18n } from './emoji-i18n';
import {
  emojiToRenderableEntry,
  filterEmojiItems,
  frequentEmojiToRenderableEntry,
  renderEmojiItem,
  type EmojiRenderableEntry,
} from './emoji-item-renderer';
import type { EmojiDataSet, EmojiI18nData, EmojiRecord } from './types';

const TAG = '[EMOJI_RENDERER]';
const FREQUENT_CATEGORY = 'frequent';

let emojiData: EmojiDataSet | null = null;
let i18nData: EmojiI18nData | null = null;

/** Where the data set comes from; tests replace it. */
let dataSource: () => EmojiDataSet | null = () => EMOJI_DATA_SET;

export function setEmojiDataSourceForTesting(source: (() => EmojiDataSet | null) | null): void {
  dataSource = source ?? (() => EMOJI_DATA_SET);
  emojiData = null;
  i18nData = null;
}

function loadEmojiData(): void {
  if (emojiData) return;
  const language = settingsStore.getState().getLanguage();
  emojiData = dataSource();
  i18nData = getEmojiI18n(language);
}

function getCategoryDisplayName(categoryId: string): string {
  const name = i18nData?.categories[categoryId];
  if (typeof name === 'string' && name !== '') return name;
  return categoryId.charAt(0).toUpperCase() + categoryId.slice(1);
}

// The view entry of each emoji record, made once: it holds nothing of the interface language.
const entryCache = new WeakMap<EmojiRecord, EmojiRenderableEntry>();

function entryOf(record: EmojiRecord): EmojiRenderableEntry {
  let entry = entryCache.get(record);
  if (!entry) {
    entry = emojiToRenderableEntry(record);
    entryCache.set(record, entry);
  }
  return entry;
}

function entriesOf(data: EmojiDataSet, ids: readonly string[]): EmojiRenderableEntry[] {
  const entries: EmojiRenderableEntry[] = [];
  for (const id of ids) {
    const record = Object.hasOwn(data.emojis, id) ? data.emojis[id] : undefined;
    if (record) entries.push(entryOf(record));
  }
  return entries;
}

function getEmojisByCategory(data: EmojiDataSet): ListCategory<EmojiRenderableEntry>[] {
  return data.categories
    .filter((category) => category.id !== FREQUENT_CATEGORY)
    .map((category) => ({ title: getCategoryDisplayName(category.id), items: entriesOf(data, category.emojis) }));
}

function getAllEmojis(data: EmojiDataSet): EmojiRenderableEntry[] {
  return getEmojisByCategory(data).flatMap((category) => category.items);
}

type EmojiCategory = ListCategory<EmojiRenderableEntry>;

/** New buttons per later frame; the first frame draws a screenful. */
const FRAME_BUDGET = 300;
/** A button's side (40 px) and the grid's gap (6 px): no more columns and rows than this fit in view. */
const MIN_BUTTON_PITCH = 46;
/** Later frames wait for the next animation frame, or this long where frames are not delivered. */
const FRAME_FALLBACK_MS = 100;

// Built buttons of the data set's emojis by id: a render moves them instead of building them anew.
const buttonPool = new Map<string, Element>();
// Bumped by every render, so the remaining frames of an earlier one stop.
let renderGeneration = 0;
let settled: Promise<void> = Promise.resolve();

function isPooled(entry: EmojiRenderableEntry): boolean {
  return !entry.id.startsWith('frequent-');
}

function drawEmojiItem(entry: EmojiRenderableEntry): string | Element {
  if (!isPooled(entry)) return renderEmojiItem(entry);
  return buttonPool.get(entry.id) ?? renderEmojiItem(entry);
}

/** Builds the missing pooled buttons of a frame with one parse of their joined markup. */
function fillPool(entries: EmojiRenderableEntry[]): void {
  const missing = entries.filter((entry) => isPooled(entry) && !buttonPool.has(entry.id));
  if (missing.length === 0) return;
  const template = document.createElement('template');
  template.innerHTML = missing.map(renderEmojiItem).join('');
  const buttons = template.content.children;
  missing.forEach((entry, index) => {
    const button = buttons[index];
    if (button) buttonPool.set(entry.id, button);
  });
}

/** The keys each drawn section holds now, by position, with its title. */
interface DrawnSection {
  title: string;
  keys: Set<string>;
}

/**
 * The keys each drawn section holds, by position, with its title. A section that stays but holds
 * buttons the categories no longer list keeps the others in one step: the list renderer would take
 * the stale ones off the end of a live child list one by one, slow for a thousand at once.
 */
function drawnSections(container: HTMLElement, listClassName: string, categories: EmojiCategory[]): DrawnSection[] {
  const wrapper = container.firstElementChild;
  if (!wrapper || !wrapper.classList.contains(listClassName) || wrapper.getAttribute('role') !== 'list') return [];
  return Array.from(wrapper.children, (section, position) => {
    const title = section.querySelector('h2')?.textContent ?? '';
    const list = section.getElementsByClassName(listClassName)[0];
    const keys = new Set<string>();
    if (!list) return { title, keys };
    const category = categories[position];
    const wanted = category?.title === title ? new Set(category.items.map((item) => item.id)) : null;
    const kept: Element[] = [];
    for (const child of Array.from(list.children)) {
      const key = child.getAttribute('data-key') ?? '';
      if (wanted && !wanted.has(key)) continue;
      keys.add(key);
      kept.push(child);
    }
    if (kept.length < list.children.length) list.replaceChildren(...kept);
    return { title, keys };
  });
}

/**
 * The part of the categories one frame draws: what is already drawn in its place stays, and at most
 * `budget` buttons are added, in order. Sections after the first one left without buttons wait.
 */
function framePart(
  categories: EmojiCategory[],
  drawn: DrawnSection[],
  budget: number,
): { part: EmojiCategory[]; complete: boolean } {
  const part: EmojiCategory[] = [];
  let left = budget;
  let complete = true;
  for (const [position, category] of categories.entries()) {
    const existing = drawn[position]?.title === category.title ? drawn[position]!.keys : null;
    const items: EmojiRenderableEntry[] = [];
    for (const item of category.items) {
      if (existing?.has(item.id)) items.push(item);
      else if (left > 0) {
        items.push(item);
        left -= 1;
      } else complete = false;
    }
    if (items.length === 0 && category.items.length > 0) {
      complete = false;
      break;
    }
    part.push(items.length === category.items.length ? category : { ...category, items });
  }
  return { part, complete };
}

function firstScreenful(): number {
  return Math.ceil((window.innerWidth || 800) / MIN_BUTTON_PITCH) * Math.ceil((window.innerHeight || 600) / MIN_BUTTON_PITCH);
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, FRAME_FALLBACK_MS);
    if (typeof requestAnimationFrame === 'function') {
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve();
      });
    }
  });
}

/**
 * Draws the categories: a screenful at once, the rest in the following frames, so that a large
 * change (the first open, a one-letter search, emptying the query) never holds a frame long.
 */
function drawCategories(options: Omit<ListRendererOptions<EmojiRenderableEntry>, 'categories'>, categories: EmojiCategory[]): void {
  const generation = ++renderGeneration;
  const listClassName = options.listClassName!;

  const drawFrame = (budget: number): boolean => {
    const drawn = drawnSections(options.container, listClassName, categories);
    const { part, complete } = framePart(categories, drawn, budget);
    fillPool(part.flatMap((category) => category.items));
    renderList({ ...options, categories: part });
    return complete;
  };

  // Without categories the list renderer draws the empty state.
  if (drawFrame(firstScreenful())) {
    settled = Promise.resolve();
    return;
  }
  settled = (async () => {
    for (;;) {
      await nextFrame();
      if (generation !== renderGeneration) return;
      if (drawFrame(FRAME_BUDGET)) return;
    }
  })().catch((error: unknown) => {
    logger.error(`${TAG} Drawing the remaining emojis failed: ${failureText(error)}`);
  });
}

/** Start-up settles first; the buttons are built in idle time after, a frame's worth at a time. */
const PREBUILD_DELAY_MS = 1000;

function prebuildButtons(): void {
  const records = Object.values(EMOJI_DATA_SET.emojis);
  let next = 0;
  const step = (): void => {
    if (next >= records.length) return;
    fillPool(records.slice(next, next + FRAME_BUDGET).map(entryOf));
    next += FRAME_BUDGET;
    whenIdle(step);
  };
  step();
}

function whenIdle(callback: () => void): void {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(callback, { timeout: 2000 });
  else setTimeout(callback, 16);
}

/** Resolves once the latest render has drawn every button (its later frames included). */
export function emojiViewSettled(): Promise<void> {
  return settled;
}

export async function renderEmojiView(container: HTMLElement, query: string = ''): Promise<void> {
  const started = performance.now();
  // The length only: a query is often pasted text.
  logger.debug(`${TAG} Starting renderEmojiView with query length: ${query.length}`);

  loadEmojiData();
  const data = emojiData;
  if (!data) {
    logger.error(`${TAG} Failed to load emoji data`);
    return;
  }

  const common = {
    container,
    renderItem: drawEmojiItem,
    listClassName: 'emoji-grid',
    titleClassName: 'emoji-category-title',
    getItemKey: (entry: EmojiRenderableEntry) => entry.id,
    title: t('emoji.title'),
  };

  try {
    if (query !== '') {
      const hits = filterEmojiItems(getAllEmojis(data), query);
      const categories = hits.length > 0 ? [{ title: t('search.results'), items: hits }] : [];
      const context = t('navigation.emoji').toLowerCase();
      drawCategories({ ...common, emptyMessage: t('search.noResults', { query, context }) }, categories);
    } else {
      // Each text once: a key stands for one button.
      const frequent = [...new Set(sessionClipboardStore.getState().getFrequentEmojis())];
      const categories = getEmojisByCategory(data);
      if (frequent.length > 0) {
        categories.unshift({ title: t('emoji.frequentlyUsed'), items: frequent.map(frequentEmojiToRenderableEntry) });
      }
      drawCategories({ ...common, emptyMessage: t('emoji.empty') }, categories);
    }
  } catch (error) {
    // The view is never left to its caller's error handling.
    logger.error(`${TAG} Rendering failed: ${failureText(error)}`);
    return;
  }

  logger.debug(`${TAG} Total render time: ${(performance.now() - started).toFixed(2)}ms`);
}

function handleLanguageChanged(): void {
  logger.debug(`${TAG} Language changed, clearing emoji data cache`);
  emojiData = null;
  i18nData = null;
  clearEmojiI18nCache();
}

if (typeof window !== 'undefined') {
  window.addEventListener(LANGUAGE_CHANGED_EVENT, handleLanguageChanged);
  // The first open then only moves built buttons into place.
  if (!import.meta.env.VITEST) setTimeout(() => whenIdle(prebuildButtons), PREBUILD_DELAY_MS);
}
