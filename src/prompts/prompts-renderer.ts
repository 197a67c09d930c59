// The prompts view: the library as one drag-sortable section, or the prompts a search finds, drawn
// into #prompts-content. The whole list is rebuilt on every render; items are markup built as text,
// so every text of a prompt goes through escapeHtml.
import { t } from '../i18n';
import { escapeHtml } from '../lib/escape-html';
import { logger } from '../logger';
import { createElement } from '../ui/dom';
import { Icons } from '../ui/icons';
import { renderList } from '../ui/list-renderer';
import { promptsStore } from './prompts-store';
import type { PromptEntry } from './types';

/** One prompt prepared for the list; `id` is the list key and the item's element id. */
export interface PromptRenderableItem {
  id: string;
  content: string;
  promptContent: string;
  description: string;
  timestamp: number;
  isExecuting: boolean;
  isOnClipboard: boolean;
}

export const PROMPT_ID_PREFIX = 'prompt-';

const TAG = '[PROMPT_RENDERER]';
const LIST_CLASS = 'entries-list';
const TITLE_CLASS = 'clipboard-title';
const ITEM_TITLE = 'Generate result and copy to clipboard';
const MENU_TITLE = 'Show prompt actions';
const MENU_LABEL = 'Show actions for this prompt';

export function promptEntryToRenderableItem(prompt: PromptEntry, lastPromptResultId?: string): PromptRenderableItem {
  const id = `${PROMPT_ID_PREFIX}${prompt.id}`;
  return {
    id,
    content: prompt.content,
    promptContent: prompt.content,
    description: prompt.description,
    timestamp: prompt.timestamp,
    isExecuting: prompt.isExecuting === true,
    isOnClipboard: lastPromptResultId !== undefined && id === lastPromptResultId,
  };
}

/** A list key without its prefix: the prompt's own id. */
function promptIdOfKey(key: string): string {
  return key.startsWith(PROMPT_ID_PREFIX) ? key.slice(PROMPT_ID_PREFIX.length) : key;
}

export function getPromptAccessibleLabel(item: PromptRenderableItem): string {
  let label = `Prompt: ${item.description}`;
  if (item.isOnClipboard) label += `, ${t('clipboard.onClipboardStatus')}`;
  if (item.isExecuting) label += `, ${t('prompts.currentlyExecuting')}`;
  else label += ` - ${t('prompts.navigationHint')}`;
  return label;
}

/** The markup of one prompt item. */
export function renderPromptItem(item: PromptRenderableItem): string {
  const promptId = escapeHtml(promptIdOfKey(item.id));
  const timestamp = escapeHtml(String(item.timestamp));
  const classes = item.isExecuting ? 'entry-base prompt-entry prompt-loading loading-pulse' : 'entry-base prompt-entry';

  const mark = item.isOnClipboard
    ? `<div class="current-clipboard-indicator" aria-hidden="true" title="${escapeHtml(t('clipboard.currentTitle'))}"><span>${escapeHtml(t('clipboard.onClipboard'))}</span></div>`
    : '';
  const spinner = item.isExecuting
    ? `<div class="prompt-loading-indicator" role="status" aria-live="polite" aria-label="${escapeHtml(t('prompts.executingDialog'))}"><div class="prompt-spinner"></div></div>`
    : '';

  return (
    `<div id="${escapeHtml(item.id)}" class="${classes}" data-action="execute-prompt" data-timestamp="${timestamp}"` +
    ` data-prompt-id="${promptId}" tabindex="0" role="listitem" title="${ITEM_TITLE}"` +
    ` aria-label="${escapeHtml(getPromptAccessibleLabel(item))}">` +
    `<div class="entry-content">` +
    `<div class="entry-text">${mark}<div class="prompt-description clamp-1-line">${escapeHtml(item.description)}</div></div>` +
    `<div class="entry-actions">${spinner}` +
    `<button type="button" class="menu-toggle-button" data-action="toggle-entry-dialog" data-timestamp="${timestamp}"` +
    ` data-prompt-id="${promptId}" title="${MENU_TITLE}" aria-label="${MENU_LABEL}" tabindex="-1"${item.isExecuting ? ' disabled' : ''}>` +
    `${Icons.Menu}</button>` +
    `</div></div></div>`
  );
}

/** The items whose description or content holds the query, trimmed and ignoring case; a blank query keeps all. */
export function filterPromptItems(items: PromptRenderableItem[], query: string): PromptRenderableItem[] {
  const q = query.trim().toLowerCase();
  if (q === '') return items;
  return items.filter(
    (item) => item.description.toLowerCase().includes(q) || item.promptContent.toLowerCase().includes(q),
  );
}

/** The list keys in their new order, without their prefix, become the library's manual order. */
function reorderFromKeys(keys: string[]): void {
  const ids = keys.map(promptIdOfKey);
  logger.debug(`${TAG} Reordering ${ids.length} prompts`);
  promptsStore.getState().reorderPrompts(ids);
}

export function renderPromptsView(
  container: HTMLElement,
  prompts: PromptEntry[],
  searchQuery?: string,
  lastPromptResultId?: string,
): void {
  const query = searchQuery ?? '';
  // The query is whatever the user typed: only its length goes to the log.
  logger.debug(`${TAG} Rendering ${prompts.length} prompts, search of ${query.length} characters`);

  const wrapper = createElement('div', { className: 'prompts-content-wrapper' });
  container.replaceChildren(wrapper);

  const items = prompts.map((prompt) => promptEntryToRenderableItem(prompt, lastPromptResultId));
  const common = {
    container: wrapper,
    renderItem: renderPromptItem,
    getItemKey: (item: PromptRenderableItem) => item.id,
    listClassName: LIST_CLASS,
    titleClassName: TITLE_CLASS,
    title: t('prompts.title'),
  };

  if (query !== '') {
    const found = filterPromptItems(items, query);
    logger.debug(`${TAG} Search found ${found.length} of ${items.length} prompts`);
    renderList<PromptRenderableItem>({
      ...common,
      searchQuery: query,
      items: found,
      context: t('navigation.prompts').toLowerCase(),
    });
    return;
  }

  if (items.length === 0) {
    renderList<PromptRenderableItem>({ ...common, items: [], emptyMessage: t('prompts.empty') });
    return;
  }

  renderList<PromptRenderableItem>({
    ...common,
    items: [],
    categories: [{ title: t('prompts.title'), items, sortable: true, onReorder: reorderFromKeys }],
  });
}
