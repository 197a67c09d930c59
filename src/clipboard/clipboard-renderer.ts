// The clipboard view: pinned entries above the history, or search results, or the loading or
// empty state, drawn into #clipboard-content by the keyed list renderer.
import { t } from '../i18n';
import { renderList, type ListCategory } from '../ui/list-renderer';
import { releaseImagesLeaving } from '../ui/released-images';
import {
  ENTRY_ID_PREFIX,
  clipboardEntryToRenderableItem,
  renderClipboardItem,
  type ClipboardRenderContext,
  type ClipboardRenderableItem,
} from './clipboard-item-renderer';
import { currentIdentity, hasIdentity } from './content-identity';
import { sessionClipboardStore } from './store';
import type { ClipboardContentType, ClipboardEntry } from './types';

export interface ClipboardViewState {
  currentContent: string;
  currentContentType: ClipboardContentType;
  /** For an image, the digest of the image on the clipboard (see content-identity). */
  currentContentDigest?: string;
  isLoading?: boolean;
}

/** Words that list the image entries, in the three interface languages. */
export const IMAGE_SEARCH_KEYWORDS: readonly string[] = Object.freeze([
  'images',
  'image',
  'imagen',
  'imágenes',
  'imagenes',
  'imagem',
  'imagens',
]);

const LIST_CLASS = 'entries-list';
const TITLE_CLASS = 'clipboard-title';

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

// The lower-case form of each searched text, kept with its view model (which lives as long as its
// entry): a search then scans each text once instead of folding it again on every keystroke.
const loweredContent = new WeakMap<ClipboardRenderableItem, string>();

function lowered(item: ClipboardRenderableItem): string {
  let text = loweredContent.get(item);
  if (text === undefined) {
    text = item.content.toLowerCase();
    loweredContent.set(item, text);
  }
  return text;
}

/**
 * The items whose text contains the query (taken literally, ignoring case, so that é matches É), or
 * every image for an image word.
 */
export function filterClipboardItems(items: ClipboardRenderableItem[], query: string): ClipboardRenderableItem[] {
  if (!query) return items;
  const q = query.trim().toLowerCase();
  const imageSearch = IMAGE_SEARCH_KEYWORDS.includes(q);
  // Case folding can change a text's length (İ), where the lower-case forms no longer line up.
  const pattern = new RegExp(escapeRegExp(q), 'iu');
  return items.filter((item) => {
    if (item.contentType === 'image') return imageSearch;
    const text = lowered(item);
    if (text.includes(q)) return true;
    return text.length !== item.content.length && pattern.test(item.content);
  });
}

// Entries are replaced, never changed, by the store: a view model stays valid for its entry as long
// as the current mark agrees. With 10,000 entries, building every model anew is most of a render, so
// the last render's models are walked beside the new entries (an entry added or removed between them
// is stepped over), with a lookup by entry for the rest. The walk alone loses step when two entries
// side by side went at once (changes made while another view was shown), and the render after it
// then builds every model below them again: the lookup halves that render of 100,000 entries, and a
// search after it keeps the lower-case texts of the models it kept.
const itemCache = new WeakMap<ClipboardEntry, ClipboardRenderableItem>();
let lastEntries: readonly ClipboardEntry[] = [];
let lastItems: readonly ClipboardRenderableItem[] = [];

function buildItems(entries: readonly ClipboardEntry[], state: ClipboardViewState): ClipboardRenderableItem[] {
  const items = new Array<ClipboardRenderableItem>(entries.length);
  // Only the first entry that holds the clipboard's content is marked, in the order shown.
  const current = currentIdentity(state);
  let marked = current === null;
  let j = 0;
  for (let i = 0; i < entries.length; i += 1) {
    const entry = entries[i]!;
    // A text that differs from the current one is told apart without a call (most of 100,000 entries).
    const isCurrent: boolean =
      !marked &&
      !(entry.contentType === 'text' && entry.content !== current!.content) &&
      hasIdentity(current!, entry.content, entry.contentType, entry.metadata);
    marked ||= isCurrent;
    let reused: ClipboardRenderableItem | undefined;
    if (lastEntries[j] === entry) reused = lastItems[j++];
    else if (lastEntries[j + 1] === entry) {
      reused = lastItems[j + 1];
      j += 2;
    } else reused = itemCache.get(entry);
    if (!reused || reused.isCurrent !== isCurrent) {
      reused = clipboardEntryToRenderableItem(entry, isCurrent);
      itemCache.set(entry, reused);
    }
    items[i] = reused;
  }
  lastEntries = entries;
  lastItems = items;
  return items;
}

/** Ids of the reordered pinned entries: the list keys without their prefix. */
function reorderPinned(keys: string[]): void {
  const ids = keys.map((key) => (key.startsWith(ENTRY_ID_PREFIX) ? key.slice(ENTRY_ID_PREFIX.length) : key));
  sessionClipboardStore.getState().reorderPinnedEntries(ids);
}

export function renderClipboardView(
  container: HTMLElement,
  entries: ClipboardEntry[],
  state: ClipboardViewState,
  searchQuery?: string,
): void {
  // The entries' thumbnails are the page's large pictures.
  releaseImagesLeaving(container.ownerDocument.body);
  const context: ClipboardRenderContext = {
    currentContent: state.currentContent,
    currentContentType: state.currentContentType,
  };
  const renderItem = (item: ClipboardRenderableItem): HTMLElement => renderClipboardItem(item, context);
  const title = t('clipboard.title');
  const common = { container, renderItem, title, listClassName: LIST_CLASS, titleClassName: TITLE_CLASS, windowed: true };

  if (state.isLoading) {
    renderList<ClipboardRenderableItem>({ ...common, isLoading: true });
    return;
  }

  const items = buildItems(entries, state);
  const searchContext = t('navigation.clipboard').toLowerCase();
  if (searchQuery) {
    renderList<ClipboardRenderableItem>({
      ...common,
      searchQuery,
      items: filterClipboardItems(items, searchQuery),
      context: searchContext,
    });
    return;
  }

  const pinned: ClipboardRenderableItem[] = [];
  const unpinned: ClipboardRenderableItem[] = [];
  for (const item of items) (item.pinned ? pinned : unpinned).push(item);
  const categories: ListCategory<ClipboardRenderableItem>[] = [];
  if (pinned.length > 0) {
    categories.push({
      title: t('clipboard.pinnedTitle'),
      items: pinned,
      sectionType: 'pinned',
      sortable: true,
      onReorder: reorderPinned,
    });
  }
  if (unpinned.length > 0) {
    categories.push({ title, items: unpinned, sectionType: 'history', sortable: false });
  }
  renderList<ClipboardRenderableItem>({
    ...common,
    categories,
    items: [],
    getItemKey: (item) => item.id,
    emptyMessage: t('clipboard.empty'),
    context: searchContext,
  });
}
