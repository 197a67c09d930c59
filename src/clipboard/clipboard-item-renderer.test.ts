import { describe, expect, it, vi } from 'vitest';

vi.mock('../logger', () => ({
  logger: { trace: vi.fn(), debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() },
}));

import { clipboardEntryToRenderableItem, renderClipboardItem, type ClipboardRenderableItem } from './clipboard-item-renderer';
import type { ClipboardEntry } from './types';

const IMAGE = 'data:image/png;base64,iVBORw0KGgo=';
const HINT = 'Tab to navigate, Enter to copy and paste';

function entry(fields: Partial<ClipboardEntry> = {}): ClipboardEntry {
  return { id: 'a1', timestamp: 1700000000001, content: 'hello', contentType: 'text', pinned: false, obscured: false, ...fields };
}

function draw(fields: Partial<ClipboardEntry> = {}, current?: string, currentType: 'text' | 'image' = 'text'): HTMLElement {
  const drawn = entry(fields);
  const isCurrent = current === undefined ? undefined : drawn.content === current && drawn.contentType === currentType;
  return renderClipboardItem(clipboardEntryToRenderableItem(drawn, isCurrent));
}

describe('renderClipboardItem', () => {
  it.each([
    {
      name: 'a plain text',
      fields: {},
      classes: 'entry-base clipboard-entry',
      label: `Text: hello - ${HINT}`,
      shown: 'hello',
      badges: null,
    },
    {
      name: 'a pinned, current text',
      fields: { pinned: true },
      current: 'hello',
      classes: 'entry-base clipboard-entry pinned selected',
      label: `Text: hello, pinned, currently selected - ${HINT}`,
      shown: 'hello',
      badges: ['CURRENT'],
    },
    {
      name: 'a masked text',
      fields: { content: 'secret-password', obscured: true },
      classes: 'entry-base clipboard-entry obscured',
      label: `Text: se░░░░░░░░░░░rd - ${HINT}`,
      shown: 'se░░░░░░░░░░░rd',
      badges: null,
    },
    {
      name: 'a labelled text with markup characters',
      fields: { content: '<b>a & b</b>', label: 'work <i>' },
      classes: 'entry-base clipboard-entry',
      label: `Text: <b>a & b</b> - ${HINT}`,
      shown: '<b>a & b</b>',
      badges: ['work <i>'],
    },
    {
      name: 'exactly 30 characters',
      fields: { content: 'x'.repeat(30) },
      classes: 'entry-base clipboard-entry',
      label: `Text: ${'x'.repeat(30)} - ${HINT}`,
      shown: 'x'.repeat(30),
      badges: null,
    },
    {
      name: '31 characters',
      fields: { content: 'y'.repeat(31) },
      classes: 'entry-base clipboard-entry',
      label: `Text: ${'y'.repeat(30)}... - ${HINT}`,
      shown: 'y'.repeat(31),
      badges: null,
    },
    {
      name: 'a long text',
      fields: { content: 'z'.repeat(500) },
      classes: 'entry-base clipboard-entry',
      label: `Text: ${'z'.repeat(30)}... - ${HINT}`,
      shown: 'z'.repeat(200),
      badges: null,
    },
    {
      name: 'a long masked text',
      fields: { content: 'q'.repeat(500), obscured: true },
      classes: 'entry-base clipboard-entry obscured',
      label: `Text: qq${'░'.repeat(28)}... - ${HINT}`,
      shown: `qq${'░'.repeat(496)}qq`,
      badges: null,
    },
    {
      name: 'a pinned, current, masked image with a label',
      fields: { content: IMAGE, contentType: 'image' as const, pinned: true, obscured: true, label: 'logo' },
      current: IMAGE,
      currentType: 'image' as const,
      classes: 'entry-base clipboard-entry pinned selected image-entry obscured',
      label: `Image entry, pinned, currently selected - ${HINT}`,
      shown: null,
      badges: ['CURRENT', 'logo'],
    },
  ])('$name', ({ fields, current, currentType, classes, label, shown, badges }) => {
    const element = draw(fields, current, currentType);
    expect(element.id).toBe('entry-a1');
    expect(element.className).toBe(classes);
    expect(element.getAttribute('aria-label')).toBe(label);
    expect(element.dataset).toMatchObject({ action: 'write-to-clipboard', entryId: 'a1', timestamp: '1700000000001' });
    expect(element.getAttribute('tabindex')).toBe('0');
    expect(element.getAttribute('role')).toBe('listitem');
    expect(element.title).toBe('Copy to clipboard, hide app and insert into previous window');
    // Nothing of the entry's text became markup.
    expect(element.querySelectorAll('b, i')).toHaveLength(0);

    const box = element.querySelector('.entry-content')!.firstElementChild!;
    if (shown === null) {
      expect(box.className).toBe('entry-image');
      const image = box.querySelector('img')!;
      expect(image.getAttribute('src')).toBe(IMAGE);
      expect(image.alt).toBe('Clipboard image');
      expect(image.style.maxHeight).toBe('80px');
    } else {
      expect(box.className).toBe('entry-text');
      expect(box.querySelector('p.clamp-3-lines')!.textContent).toBe(shown);
    }
    const indicators = box.querySelector('.entry-indicators');
    expect(indicators ? Array.from(indicators.children, (child) => child.textContent) : null).toEqual(badges);
  });

  it('draws the badges with their titles and the menu button for the kind', () => {
    const element = draw({ label: 'a label longer than the badge can show', contentType: 'image', content: IMAGE }, IMAGE, 'image');
    const current = element.querySelector('.current-clipboard-indicator')!;
    expect(current.getAttribute('aria-hidden')).toBe('true');
    expect(current.getAttribute('title')).toBe('Currently in clipboard');
    expect(current.querySelector('span')!.textContent).toBe('CURRENT');
    const label = element.querySelector('.entry-label-indicator')!;
    expect(label.getAttribute('title')).toBe('a label longer than the badge can show');

    const button = element.querySelector('.entry-actions > button.menu-toggle-button')!;
    expect(button.getAttribute('data-action')).toBe('toggle-entry-dialog');
    expect(button.getAttribute('data-entry-id')).toBe('a1');
    expect(button.getAttribute('tabindex')).toBe('-1');
    expect(button.getAttribute('title')).toBe('Show entry actions');
    expect(button.getAttribute('aria-label')).toBe('Show actions for this image entry');
    expect(button.querySelector('svg')).not.toBeNull();
    expect(draw().querySelector('.menu-toggle-button')!.getAttribute('aria-label')).toBe('Show actions for this text entry');
  });

  it('replaces the image box, badges included, when the image fails to load', () => {
    const element = draw({ contentType: 'image', content: 'data:image/png;base64,broken', label: 'l' });
    element.querySelector('img')!.dispatchEvent(new Event('error'));
    const box = element.querySelector('.entry-image')!;
    expect(box.children).toHaveLength(1);
    expect(box.textContent).toBe('Failed to load image');
  });

  it('takes the current mark from the render context only when the view model leaves it unset', () => {
    const item: ClipboardRenderableItem = { id: 'entry-a1', content: 'hello', contentType: 'text', pinned: false, obscured: false };
    expect(renderClipboardItem(item, { currentContent: 'hello' }).classList.contains('selected')).toBe(true);
    expect(renderClipboardItem(item, { currentContent: 'hello', currentContentType: 'image' }).classList.contains('selected')).toBe(false);
    expect(renderClipboardItem({ ...item, isCurrent: false }, { currentContent: 'hello' }).classList.contains('selected')).toBe(false);
    expect(renderClipboardItem(item, {}).classList.contains('selected')).toBe(false);
    expect(clipboardEntryToRenderableItem(entry(), false).isCurrent).toBe(false);
    expect(clipboardEntryToRenderableItem(entry()).isCurrent).toBeUndefined();
  });
});
