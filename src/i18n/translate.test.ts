import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { detectLanguage, getCurrentLanguage, initI18n, setLanguage, t } from './index';

let warn: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  setLanguage('en');
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('t', () => {
  it('answers the text of the current language', () => {
    expect(t('navigation.clipboard')).toBe('Clipboard');
    setLanguage('es');
    expect(t('navigation.clipboard')).toBe('Portapapeles');
    setLanguage('pt');
    expect(t('settings.theme.dark')).toBe('Escuro');
    expect(warn).not.toHaveBeenCalled();
  });

  it('answers the English text for a key that only English carries', () => {
    setLanguage('es');
    expect(t('labelForm.title')).toBe('Add Label');
    expect(t('prompts.unlock.signInButton')).toBe('Sign In');
    setLanguage('pt');
    expect(t('actions.removeLabelAria')).toBe('Remove the label from this entry');
    expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    ['a family', 'settings'],
    ['a group', 'settings.theme'],
    ['a group only English has, in Spanish', 'prompts.unlock'],
    ['a path through a text', 'app.title.more'],
    ['an unknown key', 'nothing.here'],
    ['an empty key', ''],
    ['an inherited member', 'app.constructor'],
    ['a prototype path', '__proto__.toString'],
  ])('answers the key itself and warns for %s', (_case, key) => {
    if (key === 'prompts.unlock') setLanguage('es');
    expect(t(key)).toBe(key);
    expect(warn).toHaveBeenCalledWith(`Translation not found for key: ${key}`);
  });

  it('fills no placeholder in a key that is not found', () => {
    expect(t('missing.{{name}}', { name: 'x' })).toBe('missing.{{name}}');
  });

  it.each([
    ['every value given', { context: 'clipboard', query: 'abc' }, 'No clipboard found for "abc"'],
    ['a value missing', { context: 'clipboard' }, 'No clipboard found for "{{query}}"'],
    ['a value undefined', { context: 'clipboard', query: undefined }, 'No clipboard found for "{{query}}"'],
    ['replacement patterns in values', { context: '$&', query: "$1$'" }, 'No $& found for "$1$\'"'],
    ['a placeholder inside a value', { context: '{{query}}', query: 'q' }, 'No {{query}} found for "q"'],
    ['markup in a value', { context: '<b>', query: '&amp;' }, 'No <b> found for "&amp;"'],
  ])('fills placeholders with %s', (_case, params, expected) => {
    expect(t('search.noResults', params)).toBe(expected);
  });

  it('leaves placeholders without parameters and turns numbers into text', () => {
    expect(t('clipboard.textEntry')).toBe('Text: {{content}}');
    expect(t('errors.failedAfterRetries', { attempts: 3, error: 'timeout' })).toBe('Failed after 3 attempts: timeout');
    setLanguage('es');
    expect(t('notifications.promptCompletedBody', { promptDescription: 'Resumen' })).toBe(
      'Resumen - ¡Portapapeles actualizado!',
    );
  });
});

describe('detectLanguage', () => {
  it.each([
    ['es-MX', 'es'],
    ['pt-BR', 'pt'],
    ['PT', 'pt'],
    ['fr-FR', 'en'],
    ['en', 'en'],
    ['en-GB', 'en'],
    ['es', 'es'],
    ['zh-Hant-TW', 'en'],
    ['', 'en'],
    [undefined, 'en'],
  ])('maps %s to %s', (reported, expected) => {
    expect(detectLanguage(reported)).toBe(expected);
  });

  it("reads the web view's reported language by default", () => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('pt-BR');
    expect(detectLanguage()).toBe('pt');
  });
});

describe('setLanguage', () => {
  it('switches every later lookup and the root lang attribute', () => {
    setLanguage('pt');
    expect(getCurrentLanguage()).toBe('pt');
    expect(document.documentElement.getAttribute('lang')).toBe('pt');
    expect(t('search.placeholder')).toBe('Pesquisar...');
  });

  it.each(['fr', 'EN', 'es-MX', ''])('refuses %j and changes nothing', (code) => {
    setLanguage('es');
    setLanguage(code);
    expect(error).toHaveBeenCalledWith(`Language not supported: ${code}`);
    expect(getCurrentLanguage()).toBe('es');
    expect(document.documentElement.getAttribute('lang')).toBe('es');
    expect(t('search.placeholder')).toBe('Buscar...');
  });
});

describe('initI18n', () => {
  it('takes the saved language over the detected one', () => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('pt-BR');
    initI18n('es');
    expect(getCurrentLanguage()).toBe('es');
  });

  it.each([undefined, ''])('detects the language when the saved one is %j', (saved) => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('es-MX');
    initI18n(saved);
    expect(getCurrentLanguage()).toBe('es');
    expect(document.documentElement.getAttribute('lang')).toBe('es');
  });

  it('keeps the language it had when the saved code has no table', () => {
    setLanguage('pt');
    initI18n('fr');
    expect(getCurrentLanguage()).toBe('pt');
    expect(error).toHaveBeenCalledWith('Language not supported: fr');
  });
});
