// The element of one history entry. Built with createElement only: every text of the entry goes in
// as text or as an attribute value, never as markup.
import { t } from '../i18n';
import { obscureText } from '../lib/obscure-utils';
import { createElement } from '../ui/dom';
import { Icons } from '../ui/icons';
import type { ClipboardContentType, ClipboardEntry } from './types';

/** The view model of one entry; `id` is also the element id and the list key. */
export interface ClipboardRenderableItem {
  id: string;
  content: string;
  contentType: ClipboardContentType;
  timestamp?: number;
  pinned: boolean;
  obscured: boolean;
  label?: string;
  isCurrent?: boolean;
}

export interface ClipboardRenderContext {
  currentContent?: string;
  currentContentType?: ClipboardContentType;
}

export const ENTRY_ID_PREFIX = 'entry-';
/** Longest unmasked text put into the page; the stylesheet shows three lines of it. */
export const SHOWN_TEXT_LIMIT = 200;
/** Longest part of the shown text in the accessible label. */
export const LABEL_TEXT_LIMIT = 30;
export const THUMBNAIL_MAX_HEIGHT_PX = 80;

const ENTRY_TITLE = 'Copy to clipboard, hide app and insert into previous window';

/** The entry's view model; `isCurrent` as the list decided it (at most one entry is current). */
export function clipboardEntryToRenderableItem(entry: ClipboardEntry, isCurrent?: boolean): ClipboardRenderableItem {
  const item: ClipboardRenderableItem = {
    id: `${ENTRY_ID_PREFIX}${entry.id}`,
    content: entry.content,
    contentType: entry.contentType,
    timestamp: entry.timestamp,
    pinned: entry.pinned,
    obscured: entry.obscured,
  };
  if (entry.label !== undefined) item.label = entry.label;
  if (isCurrent !== undefined) item.isCurrent = isCurrent;
  return item;
}

function isCurrentItem(item: ClipboardRenderableItem, context: ClipboardRenderContext): boolean {
  if (item.isCurrent !== undefined) return item.isCurrent;
  const content = context.currentContent ?? '';
  const type = context.currentContentType ?? 'text';
  return content !== '' && item.content === content && item.contentType === type;
}

/** What the entry shows of a text: the mask of all of it, or its first 200 characters. */
function shownText(item: ClipboardRenderableItem): string {
  return item.obscured ? obscureText(item.content) : item.content.slice(0, SHOWN_TEXT_LIMIT);
}

export function getAccessibleLabel(item: ClipboardRenderableItem, current: boolean): string {
  let kind: string;
  if (item.contentType === 'image') {
    kind = t('clipboard.imageEntry');
  } else {
    const text = item.obscured ? obscureText(item.content) : item.content;
    const cut = text.slice(0, LABEL_TEXT_LIMIT) + (item.content.length > LABEL_TEXT_LIMIT ? '...' : '');
    kind = t('clipboard.textEntry', { content: cut });
  }
  const states: string[] = [];
  if (item.pinned) states.push(t('clipboard.pinned'));
  if (current) states.push(t('clipboard.currentlySelected'));
  const stated = states.length > 0 ? `${kind}, ${states.join(', ')}` : kind;
  return `${stated} - ${t('clipboard.navigationHint')}`;
}

function renderIndicators(item: ClipboardRenderableItem, current: boolean): HTMLElement | null {
  if (!current && !item.label) return null;
  return createElement(
    'div',
    { className: 'entry-indicators' },
    current &&
      createElement(
        'div',
        { className: 'current-clipboard-indicator', 'aria-hidden': 'true', title: t('clipboard.currentTitle') },
        createElement('span', {}, t('clipboard.current')),
      ),
    !!item.label &&
      createElement('div', { className: 'entry-label-indicator', 'aria-hidden': 'true', title: item.label }, item.label),
  );
}

function renderImageBox(item: ClipboardRenderableItem, indicators: HTMLElement | null): HTMLElement {
  const box = createElement('div', { className: 'entry-image' }, indicators);
  const image = createElement('img', {
    src: item.content,
    alt: 'Clipboard image',
    // Through the style object: the page's policy refuses style attributes in markup.
    style: { maxHeight: `${THUMBNAIL_MAX_HEIGHT_PX}px` },
    onError: () => box.replaceChildren(createElement('div', {}, 'Failed to load image')),
  });
  box.appendChild(image);
  return box;
}

let menuIconTemplate: Element | null = null;

/** The menu icon, parsed once and cloned: parsing SVG markup for every entry drawn costs more. */
function menuIcon(): Node {
  if (!menuIconTemplate) {
    const template = document.createElement('template');
    template.innerHTML = Icons.Menu;
    menuIconTemplate = template.content.firstElementChild;
  }
  return menuIconTemplate!.cloneNode(true);
}

function renderMenuButton(item: ClipboardRenderableItem, entryId: string): HTMLElement {
  const button = createElement('button', {
    className: 'menu-toggle-button',
    dataset: { action: 'toggle-entry-dialog', entryId },
    title: 'Show entry actions',
    'aria-label': `Show actions for this ${item.contentType === 'image' ? 'image' : 'text'} entry`,
    tabindex: -1,
  });
  button.appendChild(menuIcon());
  return button;
}

export function renderClipboardItem(item: ClipboardRenderableItem, context: ClipboardRenderContext = {}): HTMLElement {
  const current = isCurrentItem(item, context);
  const entryId = item.id.startsWith(ENTRY_ID_PREFIX) ? item.id.slice(ENTRY_ID_PREFIX.length) : item.id;
  const classes = ['entry-base', 'clipboard-entry'];
  if (item.pinned) classes.push('pinned');
  if (current) classes.push('selected');
  if (item.contentType === 'image') classes.push('image-entry');
  if (item.obscured) classes.push('obscured');

  const indicators = renderIndicators(item, current);
  const contentBox =
    item.contentType === 'image'
      ? renderImageBox(item, indicators)
      : createElement('div', { className: 'entry-text' }, indicators, createElement('p', { className: 'clamp-3-lines' }, shownText(item)));

  return createElement(
    'div',
    {
      id: item.id,
      className: classes.join(' '),
      dataset: { action: 'write-to-clipboard', entryId, timestamp: item.timestamp },
      tabindex: 0,
      role: 'listitem',
      title: ENTRY_TITLE,
      'aria-label': getAccessibleLabel(item, current),
    },
    createElement(
      'div',
      { className: 'entry-content' },
      contentBox,
      createElement('div', { className: 'entry-actions' }, renderMenuButton(item, entryId)),
    ),
  );
}
