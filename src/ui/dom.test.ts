import { describe, expect, it, vi } from 'vitest';
import { createElement } from './dom';
import { Icons } from './icons';
import { escapeHtml } from '../lib/escape-html';

describe('createElement', () => {
  it('puts text children in as text nodes, never as markup', () => {
    const element = createElement('p', {}, '<img src=x onerror="boom()"> & <b>bold</b>');
    expect(element.textContent).toBe('<img src=x onerror="boom()"> & <b>bold</b>');
    expect(element.children).toHaveLength(0);
    expect(element.childNodes[0].nodeType).toBe(Node.TEXT_NODE);
  });

  it.each([
    { name: 'true gives an empty attribute', options: { hidden: true }, attribute: 'hidden', expected: '' },
    { name: 'false gives none', options: { hidden: false }, attribute: 'hidden', expected: null },
    { name: 'null gives none', options: { title: null }, attribute: 'title', expected: null },
    { name: 'undefined gives none', options: { title: undefined }, attribute: 'title', expected: null },
    { name: '0 is set', options: { 'data-count': 0 }, attribute: 'data-count', expected: '0' },
    { name: 'tabIndex sets tabindex', options: { tabIndex: 0 }, attribute: 'tabindex', expected: '0' },
    { name: 'values stay values', options: { title: '"><script>' }, attribute: 'title', expected: '"><script>' },
    { name: 'dataset maps camel case', options: { dataset: { entryId: 5 } }, attribute: 'data-entry-id', expected: '5' },
    { name: 'a non-record dataset is an attribute', options: { dataset: 'x' }, attribute: 'dataset', expected: 'x' },
    { name: 'a non-function on-name is an attribute', options: { onclick: 'boom()' }, attribute: 'onclick', expected: 'boom()' },
  ])('attribute rule: $name', ({ options, attribute, expected }) => {
    expect(createElement('div', options).getAttribute(attribute)).toBe(expected);
  });

  it('sets the class list, inline style properties and listeners without attributes for them', () => {
    const onClick = vi.fn();
    const element = createElement('button', {
      className: 'entry-base pinned',
      style: { maxHeight: '80px', '--offset': '4px' },
      onClick,
    });
    expect([...element.classList]).toEqual(['entry-base', 'pinned']);
    expect(element.style.maxHeight).toBe('80px');
    expect(element.style.getPropertyValue('--offset')).toBe('4px');
    expect(element.hasAttribute('onClick')).toBe(false);
    element.click();
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(onClick.mock.calls[0][0]).toBeInstanceOf(MouseEvent);
  });

  it('skips null and false children and keeps the order of the others', () => {
    const span = document.createElement('span');
    const element = createElement('div', undefined, 'a', null, span, false, undefined, 'b');
    expect(Array.from(element.childNodes).map((node) => node.nodeName)).toEqual(['#text', 'SPAN', '#text']);
    expect(element.textContent).toBe('ab');
  });

  it('fails where the DOM refuses a name', () => {
    expect(() => createElement('div', { 'bad name': 'x' })).toThrow();
  });
});

describe('escapeHtml', () => {
  it.each([
    { input: null, expected: '' },
    { input: undefined, expected: '' },
    { input: 'plain text, nothing to do', expected: 'plain text, nothing to do' },
    { input: 'a & b', expected: 'a &amp; b' },
    { input: '<b>"x" \'y\'</b>', expected: '&lt;b&gt;&quot;x&quot; &#39;y&#39;&lt;/b&gt;' },
    { input: 'no\u00a0break', expected: 'no&nbsp;break' },
    { input: '&amp;', expected: '&amp;amp;' },
  ])('escapeHtml($input) is $expected', ({ input, expected }) => {
    expect(escapeHtml(input)).toBe(expected);
  });

  it('reads back as the original text as element content and in either kind of quoted attribute', () => {
    const text = `Tom & "Jerry" <'cat'>\u00a0!`;
    const host = document.createElement('div');
    host.innerHTML = `<p title="${escapeHtml(text)}" data-x='${escapeHtml(text)}'>${escapeHtml(text)}</p>`;
    const paragraph = host.querySelector('p')!;
    expect(paragraph.textContent).toBe(text);
    expect(paragraph.title).toBe(text);
    expect(paragraph.getAttribute('data-x')).toBe(text);
    expect(paragraph.children).toHaveLength(0);
  });
});

describe('Icons', () => {
  it.each(Object.entries(Icons))('%s is one 24 by 24 svg painted in the current colour', (_name, markup) => {
    const host = document.createElement('div');
    host.innerHTML = markup;
    expect(host.children).toHaveLength(1);
    const svg = host.firstElementChild!;
    expect(svg.namespaceURI).toBe('http://www.w3.org/2000/svg');
    expect([svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('viewBox')]).toEqual([
      '24',
      '24',
      '0 0 24 24',
    ]);
    const paths = Array.from(svg.querySelectorAll('path'));
    expect(paths.length).toBeGreaterThan(0);
    for (const path of paths) {
      const painted = path.closest('[fill="currentColor"], [stroke="currentColor"]');
      expect(painted).not.toBeNull();
    }
  });

  it('carries the path data of each drawing', () => {
    const pathsOf = (markup: string) => {
      const host = document.createElement('div');
      host.innerHTML = markup;
      return Array.from(host.querySelectorAll('path')).map((path) => path.getAttribute('d'));
    };
    expect(pathsOf(Icons.Menu)).toEqual(['M10 10h4v4h-4zm6 0h4v4h-4zM4 10h4v4H4z']);
    expect(pathsOf(Icons.CloudCheck)).toEqual([
      'm17 15l-5.5 5.5L9 18',
      'M5 17.743A7 7 0 1 1 15.71 10h1.79a4.5 4.5 0 0 1 1.5 8.742',
    ]);
    expect(pathsOf(Icons.CloudOff)).toEqual([
      'm2 2l20 20M5.782 5.782A7 7 0 0 0 9 19h8.5a4.5 4.5 0 0 0 1.307-.193m2.725-2.307A4.5 4.5 0 0 0 17.5 10h-1.79A7.01 7.01 0 0 0 10 5.07',
    ]);
    expect(pathsOf(Icons.CloudSync)).toHaveLength(4);
    expect(Object.keys(Icons)).toEqual(['Menu', 'CloudCheck', 'CloudOff', 'CloudSync']);
  });
});
