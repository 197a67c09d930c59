import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '../logger';
import {
  LANGUAGE_CHANGED_EVENT,
  cleanupDOMTranslations,
  initDOMTranslations,
  setLanguage,
  updateDOMTranslations,
} from './index';

function announceLanguage(language: string): void {
  window.dispatchEvent(new CustomEvent(LANGUAGE_CHANGED_EVENT, { detail: { language } }));
}

const FIXTURE = `
  <h2 id="heading" data-i18n="settings.title"><b>old</b> text</h2>
  <select id="theme">
    <option id="dark" value="dark" data-i18n="settings.theme.dark"></option>
  </select>
  <input id="search" data-i18n-placeholder="search.placeholder" />
  <textarea id="content" data-i18n-placeholder="promptForm.contentPlaceholder"></textarea>
  <div id="not-a-field" data-i18n-placeholder="search.placeholder"></div>
  <button id="close" data-i18n-title="window.close" data-i18n-aria="window.closeApp"></button>
  <p id="unmarked" data-i18n="">keeps its text</p>
  <span id="label-only" data-i18n="labelForm.title"></span>
  <template id="unlock"><p data-i18n="prompts.unlock.signInMessage"></p></template>
`;

const byId = (id: string) => document.getElementById(id)!;

beforeEach(() => {
  setLanguage('en');
  document.body.innerHTML = FIXTURE;
});

afterEach(() => {
  cleanupDOMTranslations();
  vi.restoreAllMocks();
});

describe('updateDOMTranslations', () => {
  it('fills texts, placeholders, accessible names and tooltips', () => {
    updateDOMTranslations();
    expect(byId('heading').innerHTML).toBe('Settings');
    expect(byId('dark').textContent).toBe('Dark');
    expect(byId('search').getAttribute('placeholder')).toBe('Search...');
    expect(byId('content').getAttribute('placeholder')).toBe('Enter your prompt here...');
    expect(byId('close').getAttribute('title')).toBe('Close window');
    expect(byId('close').getAttribute('aria-label')).toBe('Close application');
  });

  it('logs a pass over the document, not over a fragment', () => {
    const debug = vi.spyOn(logger, 'debug');
    updateDOMTranslations(document.createDocumentFragment());
    expect(debug).not.toHaveBeenCalled();
    updateDOMTranslations();
    expect(debug).toHaveBeenCalledWith('[I18N] DOM translations updated');
  });

  it('skips empty keys and placeholders of elements that are no fields', () => {
    updateDOMTranslations();
    expect(byId('unmarked').textContent).toBe('keeps its text');
    expect(byId('not-a-field').hasAttribute('placeholder')).toBe(false);
  });

  it('removes child elements even when the text already matches', () => {
    byId('heading').innerHTML = '<i>Settings</i>';
    updateDOMTranslations();
    expect(byId('heading').innerHTML).toBe('Settings');
  });

  it('rewrites nothing on a second run in the same language', () => {
    updateDOMTranslations();
    const observer = new MutationObserver(() => {});
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    updateDOMTranslations();
    expect(observer.takeRecords()).toEqual([]);
    observer.disconnect();
  });

  it('leaves template content alone but translates a clone passed to it', () => {
    updateDOMTranslations();
    const template = byId('unlock') as HTMLTemplateElement;
    expect(template.content.querySelector('p')!.textContent).toBe('');
    const clone = template.content.cloneNode(true) as DocumentFragment;
    updateDOMTranslations(clone);
    expect(clone.querySelector('p')!.textContent).toBe('Sign in to access AI prompts and sync across devices.');
  });

  it('shows the English text for keys the current language lacks', () => {
    setLanguage('pt');
    updateDOMTranslations();
    expect(byId('label-only').textContent).toBe('Add Label');
    expect(byId('heading').textContent).toBe('Configurações');
  });
});

describe('initDOMTranslations', () => {
  it('translates the document at once and again on every language change', () => {
    const debug = vi.spyOn(logger, 'debug');
    initDOMTranslations();
    expect(debug).toHaveBeenLastCalledWith('[I18N] DOM translation system initialized');
    expect(byId('heading').textContent).toBe('Settings');

    setLanguage('es');
    expect(byId('heading').textContent).toBe('Settings');
    announceLanguage('es');
    expect(byId('heading').textContent).toBe('Configuración');
    expect(byId('dark').textContent).toBe('Oscuro');
    expect(byId('search').getAttribute('placeholder')).toBe('Buscar...');
    expect(byId('close').getAttribute('aria-label')).toBe('Cerrar aplicación');

    setLanguage('pt');
    announceLanguage('pt');
    expect(byId('close').getAttribute('title')).toBe('Fechar janela');
  });

  it('keeps the current language when the announced code was refused', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    initDOMTranslations();
    setLanguage('es');
    announceLanguage('es');
    setLanguage('fr');
    announceLanguage('fr');
    expect(byId('heading').textContent).toBe('Configuración');
  });

  it('stops following language changes after cleanup', () => {
    initDOMTranslations();
    cleanupDOMTranslations();
    setLanguage('es');
    announceLanguage('es');
    expect(byId('heading').textContent).toBe('Settings');
  });
});
