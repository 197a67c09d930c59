import { describe, expect, it } from 'vitest';
import en from './locales/en.json';
import es from './locales/es.json';
import pt from './locales/pt.json';

// The key list by family, in table order; a trailing † marks a key that only English carries.
const KEYS_BY_FAMILY: ReadonlyArray<readonly [family: string, members: readonly string[]]> = [
  ['app', ['title']],
  ['loading', ['message']],
  ['navigation', ['clipboard', 'emoji', 'prompts', 'settings', 'showClipboard', 'showEmoji', 'showPrompts', 'openSettings']],
  ['window', ['minimize', 'maximize', 'close', 'closeApp']],
  ['search', ['placeholder', 'results', 'noResults']],
  ['settings', [
    'title',
    'account.title', 'account.signInDescription', 'account.signIn', 'account.createAccount', 'account.email',
    'account.userId', 'account.enableSync', 'account.syncDescription', 'account.syncing', 'account.lastSynced',
    'account.signOut', 'account.syncRequiresSignin',
    'general',
    'theme.label', 'theme.system', 'theme.light', 'theme.dark',
    'language.label', 'language.en', 'language.es', 'language.pt',
    'autostart', 'maxHistoryLength', 'hideOnSelect', 'autoPasteOnSelect', 'autoPasteDescription',
    'accessibilityRequired', 'pollingInterval',
    'ai.title†',
    'aiProvider.label', 'aiProvider.description†', 'aiProvider.quillboxai', 'aiProvider.ollama',
    'aiBaseUrl',
    'aiModel.label', 'aiModel.selectModel',
    'clearHistory', 'clear', 'version', 'support', 'autoHideSensitiveData',
  ]],
  ['clipboard', [
    'title', 'pinnedTitle', 'empty', 'loading', 'current', 'currentTitle', 'onClipboard', 'pinned', 'imageEntry',
    'textEntry', 'currentlySelected', 'onClipboardStatus', 'navigationHint',
  ]],
  ['emoji', ['title', 'empty', 'frequentlyUsed']],
  ['prompts', [
    'title', 'empty', 'loading', 'addButton', 'currentlyExecuting', 'navigationHint', 'executingDialog',
    'unlock.signInMessage†', 'unlock.signInButton†',
  ]],
  ['promptForm', [
    'addTitle', 'editTitle', 'description', 'descriptionPlaceholder', 'content', 'contentPlaceholder', 'addButton',
    'saveButton', 'extraInstructions', 'extraInstructionsAria',
  ]],
  ['actions', [
    'copyOnly', 'copyOnlyTitle', 'copyOnlyAria', 'saveAsFile', 'saveAsFileTitle', 'saveAsFileAria',
    'pin', 'pinTitle', 'pinAria', 'unpin', 'unpinTitle', 'unpinAria', 'delete', 'deleteTitle', 'deleteAria',
    'obscure', 'obscureTitle', 'obscureAria', 'show', 'showTitle', 'showAria', 'edit', 'editTitle',
    'setLabel†', 'setLabelTitle†', 'setLabelAria†', 'removeLabel†', 'removeLabelTitle†', 'removeLabelAria†',
    'instructions', 'instructionsTitle', 'generateCopyOnly', 'generateCopyOnlyTitle', 'menuAria',
  ]],
  ['labelForm', ['title†', 'label†', 'placeholder†', 'saveButton†']],
  ['errors', [
    'clearHistoryFailed', 'canvasContextFailed', 'readClipboardFailed', 'writeClipboardFailed',
    'canvasContextInvalid', 'invalidImageFormat', 'missingBase64', 'writeImageFailed', 'invalidClipboardData',
    'copyFailed', 'imageCopyNotSupported', 'pasteFailed', 'copyingError', 'savingImageError', 'saveImageFailed',
    'copyEmojiError', 'copyEmojiFailed', 'promptNotFound', 'promptDescriptionEmpty', 'promptContentEmpty',
    'promptContentInvalid', 'cannotUpdateExecuting', 'failedAfterRetries', 'failedAfterRetriesNoMessage',
    'promptExecutionFailed', 'clipboardError', 'copyResultFailed', 'actionFailed', 'promptNotFoundError',
    'deletePromptError', 'savePromptError', 'promptEmpty', 'promptTooShort', 'promptTooLong', 'clipboardEmpty',
    'apiUrlNotConfigured', 'emptyApiResponse', 'noCompletionFromApi', 'requestAborted', 'generateTextFailed',
    'promptExecutionError', 'ollamaBaseUrlNotConfigured', 'ollamaModelNotSelected',
    'lmstudioBaseUrlNotConfigured†', 'lmstudioModelNotSelected†', 'unsupportedProviderType',
    'permissionDenied', 'permissionDeniedMessage', 'accessibilityPermissionRequired',
    'accessibilityPermissionMessage', 'genericError', 'authFailed', 'authInvalidLink', 'authSessionFailed',
    'authLoginFailed', 'authUnexpectedError', 'authInvalidStateError', 'authMissingTokens',
  ]],
  ['notifications', ['promptCompleted', 'promptCompletedBody']],
  ['warnings', ['webEnvironment', 'clipboardNotWorking', 'useDesktopApp']],
  ['mobile', ['clipboardTab', 'promptsTab', 'settingsTab']],
  ['storage', [
    'unreadableTitle', 'unreadableFile', 'unreadableFileInPlace', 'unreadableRecord', 'localCopyKept', 'historyLostTitle', 'historyLost',
    'saveFailedTitle', 'saveFailed',
    'records.settings', 'records.pinned', 'records.prompts',
  ]],
];

function expectedKeys(includeEnglishOnly: boolean): string[] {
  return KEYS_BY_FAMILY.flatMap(([family, members]) =>
    members
      .filter((member) => includeEnglishOnly || !member.endsWith('†'))
      .map((member) => `${family}.${member.replace('†', '')}`),
  );
}

/** Every text of a table by its dot path, in table order; anything but texts and objects is an error. */
function flatten(node: unknown, prefix = ''): Array<[string, string]> {
  return Object.entries(node as Record<string, unknown>).flatMap(([member, value]): Array<[string, string]> => {
    const path = prefix ? `${prefix}.${member}` : member;
    if (typeof value === 'string') return [[path, value]];
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) return flatten(value, path);
    throw new Error(`${path} is neither a text nor a group`);
  });
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{(\w+)\}\}/g)].map((match) => match[1]).sort();
}

const TABLES = [
  { language: 'en', table: en, keys: expectedKeys(true), count: 210, families: 17 },
  { language: 'es', table: es, keys: expectedKeys(false), count: 194, families: 16 },
  { language: 'pt', table: pt, keys: expectedKeys(false), count: 194, families: 16 },
] as const;

describe('translation tables', () => {
  it.each(TABLES)('$language holds exactly its keys, in table order', ({ table, keys, count, families }) => {
    const texts = flatten(table);
    expect(texts.map(([key]) => key)).toEqual(keys);
    expect(texts).toHaveLength(count);
    expect(Object.keys(table)).toHaveLength(families);
  });

  it.each(TABLES)('$language has no empty text and no broken placeholder', ({ table }) => {
    for (const [key, text] of flatten(table)) {
      expect(text.trim(), key).not.toBe('');
      // A brace pair that is not a well-formed {{name}} would show raw in the page.
      expect(text.replace(/\{\{\w+\}\}/g, ''), key).not.toMatch(/\{\{|\}\}/);
    }
  });

  it.each([{ language: 'es', table: es }, { language: 'pt', table: pt }])(
    '$language uses the same placeholders as English in every text',
    ({ table }) => {
      const english = new Map(flatten(en));
      for (const [key, text] of flatten(table)) {
        expect(placeholders(text), key).toEqual(placeholders(english.get(key) ?? ''));
      }
    },
  );

  it('carries the texts the page is specified to show', () => {
    const english = new Map(flatten(en));
    const spanish = new Map(flatten(es));
    const portuguese = new Map(flatten(pt));
    const rows: Array<[key: string, en: string, es?: string, pt?: string]> = [
      ['settings.language.en', 'English', 'Inglés', 'Inglês'],
      ['settings.language.es', 'Spanish', 'Español', 'Espanhol'],
      ['settings.language.pt', 'Portuguese', 'Portugués', 'Português'],
      ['navigation.prompts', 'AI Prompts', 'AI Prompts', 'AI Prompts'],
      ['emoji.frequentlyUsed', 'Frequently Used', 'Usados recientemente', 'Usados Recentemente'],
      ['notifications.promptCompletedBody', '{{promptDescription}} - Clipboard updated!',
        '{{promptDescription}} - ¡Portapapeles actualizado!',
        '{{promptDescription}} - Área de transferência atualizada!'],
      ['search.placeholder', 'Search...', 'Buscar...', 'Pesquisar...'],
      ['settings.accessibilityRequired', 'Permission required', 'Permiso requerido', 'Permissão necessária'],
      ['search.results', 'Search results:'],
      ['search.noResults', 'No {{context}} found for "{{query}}"'],
      ['clipboard.title', 'Clipboard history'],
      ['clipboard.pinnedTitle', 'Pinned items'],
      ['clipboard.empty', 'No clipboard items found. Copy something to see it here.'],
      ['clipboard.current', 'CURRENT'],
      ['clipboard.currentTitle', 'Currently in clipboard'],
      ['clipboard.onClipboard', 'ON CLIPBOARD'],
      ['clipboard.pinned', 'pinned'],
      ['clipboard.imageEntry', 'Image entry'],
      ['clipboard.textEntry', 'Text: {{content}}'],
      ['clipboard.currentlySelected', 'currently selected'],
      ['clipboard.onClipboardStatus', 'on clipboard'],
      ['clipboard.navigationHint', 'Tab to navigate, Enter to copy and paste'],
      ['emoji.title', 'Emoji'],
      ['emoji.empty', 'No emoji found.'],
      ['loading.message', 'Loading...'],
      ['navigation.showClipboard', 'Show clipboard entries'],
      ['navigation.clipboard', 'Clipboard'],
      ['navigation.showPrompts', 'Show AI prompts'],
      ['navigation.showEmoji', 'Show emoji picker'],
      ['navigation.emoji', 'Emoji'],
      ['navigation.openSettings', 'Open settings'],
      ['navigation.settings', 'Settings'],
      ['window.close', 'Close window'],
      ['window.closeApp', 'Close application'],
      ['window.minimize', 'Minimize window'],
      ['window.maximize', 'Maximize or restore window'],
      ['mobile.clipboardTab', 'Clipboard'],
      ['mobile.promptsTab', 'Prompts'],
      ['mobile.settingsTab', 'Settings'],
      ['settings.title', 'Settings'],
      ['settings.account.signOut', 'Sign Out'],
      ['settings.account.enableSync', 'Enable multiple device sync'],
      ['settings.account.syncDescription',
        'Sync pinned items and AI prompts. Clipboard history entries are always local and safe.'],
      ['settings.language.label', 'Language'],
      ['settings.theme.label', 'Theme'],
      ['settings.theme.system', 'System'],
      ['settings.theme.light', 'Light'],
      ['settings.theme.dark', 'Dark'],
      ['settings.autostart', 'Start on system boot'],
      ['settings.maxHistoryLength', 'Max history length'],
      ['settings.hideOnSelect', 'Hide on trigger'],
      ['settings.autoPasteOnSelect', 'Paste on trigger'],
      ['settings.autoPasteDescription', 'Requires Accessibility permission on macOS.'],
      ['settings.pollingInterval', 'Polling Interval (ms)'],
      ['settings.version', 'Version:'],
      ['settings.support', 'Support'],
      ['settings.clearHistory', 'Clear clipboard history'],
      ['settings.clear', 'Clear'],
      ['prompts.title', 'AI Prompts'],
      ['prompts.empty', 'No prompts available. Click the + button to add your first prompt.'],
      ['prompts.addButton', 'Add a new prompt'],
      ['prompts.currentlyExecuting', 'currently executing'],
      ['prompts.navigationHint', 'Tab to navigate, Enter to generate and copy'],
      ['prompts.executingDialog', 'Executing prompt'],
      ['prompts.unlock.signInMessage', 'Sign in to access AI prompts and sync across devices.'],
      ['prompts.unlock.signInButton', 'Sign In'],
      ['promptForm.addTitle', 'Add Prompt'],
      ['promptForm.editTitle', 'Edit Prompt'],
      ['promptForm.description', 'Description'],
      ['promptForm.descriptionPlaceholder', 'Brief description of this prompt'],
      ['promptForm.content', 'Prompt Content'],
      ['promptForm.contentPlaceholder', 'Enter your prompt here...'],
      ['promptForm.addButton', 'Add Prompt'],
      ['promptForm.saveButton', 'Save Changes'],
      ['promptForm.extraInstructions', 'Extra instructions…'],
      ['promptForm.extraInstructionsAria', 'Extra instructions for this prompt'],
      ['actions.copyOnly', 'Copy only'],
      ['actions.copyOnlyTitle', 'Copy to clipboard (do not paste)'],
      ['actions.copyOnlyAria', 'Copy to clipboard only'],
      ['actions.saveAsFile', 'Save as file'],
      ['actions.saveAsFileTitle', 'Save image to file'],
      ['actions.saveAsFileAria', 'Save image as file'],
      ['actions.pin', 'Pin'],
      ['actions.pinTitle', 'Pin entry'],
      ['actions.pinAria', 'Pin this entry'],
      ['actions.unpin', 'Unpin'],
      ['actions.unpinTitle', 'Unpin entry'],
      ['actions.unpinAria', 'Unpin this entry'],
      ['actions.setLabel', 'Add Label'],
      ['actions.setLabelTitle', 'Add a custom label'],
      ['actions.setLabelAria', 'Add a label to this entry'],
      ['actions.removeLabel', 'Remove Label'],
      ['actions.removeLabelTitle', 'Remove the custom label'],
      ['actions.removeLabelAria', 'Remove the label from this entry'],
      ['actions.obscure', 'Hide'],
      ['actions.obscureTitle', 'Hide sensitive data'],
      ['actions.obscureAria', 'Hide this entry'],
      ['actions.show', 'Show'],
      ['actions.showTitle', 'Show obscured data'],
      ['actions.showAria', 'Show this entry'],
      ['actions.delete', 'Delete'],
      ['actions.deleteTitle', 'Delete entry'],
      ['actions.deleteAria', 'Delete this entry'],
      ['actions.generateCopyOnly', 'Generate and copy only'],
      ['actions.generateCopyOnlyTitle', 'Generate result and copy to clipboard only'],
      ['actions.instructions', 'Instructions'],
      ['actions.instructionsTitle', 'Add inline instructions and run'],
      ['actions.edit', 'Edit'],
      ['actions.editTitle', 'Edit prompt'],
      ['labelForm.title', 'Add Label'],
      ['labelForm.label', 'Label'],
      ['labelForm.placeholder', 'Enter label'],
      ['labelForm.saveButton', 'Add Label'],
      ['errors.copyingError', 'Error Copying to Clipboard'],
      ['errors.savingImageError', 'Error Saving Image'],
      ['errors.saveImageFailed', 'Failed to save image to file'],
      ['errors.permissionDenied', 'Permission Denied'],
      ['errors.accessibilityPermissionRequired', 'Accessibility Permission Required'],
      ['errors.copyEmojiError', 'Error Copying Emoji'],
      ['errors.copyEmojiFailed', 'Failed to copy emoji: {{error}}'],
      ['errors.promptExecutionFailed', 'Prompt Execution Failed'],
      ['errors.clipboardError', 'Clipboard Error'],
      ['errors.copyResultFailed', 'Failed to copy result: {{error}}'],
      ['errors.promptContentEmpty', 'Prompt content cannot be empty'],
      ['errors.actionFailed', 'Action Failed'],
      ['errors.promptNotFoundError', 'Prompt not found'],
      ['errors.deletePromptError', 'Error Deleting Prompt'],
      ['errors.savePromptError', 'Error Saving Prompt'],
      ['errors.genericError', 'An error occurred'],
      ['errors.authFailed', 'Authentication Failed'],
      ['errors.authInvalidLink', 'Invalid login link received'],
      ['errors.authSessionFailed', 'Could not start session'],
      ['errors.authLoginFailed', 'Could not complete login'],
      ['errors.authUnexpectedError', 'An unexpected authentication error occurred'],
      ['errors.authInvalidStateError', 'Login verification failed. Please try signing in again.'],
      ['errors.authMissingTokens', 'Login data is incomplete. Please try signing in again.'],
      ['notifications.promptCompleted', 'Prompt Completed'],
      ['warnings.clipboardNotWorking', 'Clipboard functionality will not work properly.'],
      ['app.title', 'Quillbox'],
    ];
    for (const [key, englishText, spanishText, portugueseText] of rows) {
      expect(english.get(key), key).toBe(englishText);
      if (spanishText !== undefined) expect(spanish.get(key), key).toBe(spanishText);
      if (portugueseText !== undefined) expect(portuguese.get(key), key).toBe(portugueseText);
    }
  });

  it('writes the two long messages line by line', () => {
    expect(en.errors.permissionDeniedMessage.split('\n')).toEqual([
      'Unable to access clipboard.',
      '',
      'This typically occurs when the app is running from a removable volume.',
      '',
      'Please:',
      '1. Move the app to your Applications folder',
      '2. Grant necessary permissions in System Preferences',
      '3. Restart the app',
    ]);
    expect(en.errors.accessibilityPermissionMessage.split('\n')).toEqual([
      'The app needs Accessibility permissions to paste content.',
      '',
      'To enable:',
      '1. Open System Settings → Privacy & Security → Accessibility',
      '2. Add this app to the list',
      '3. Restart the app',
      '',
      'Note: You can still manually copy items without this permission.',
    ]);
    // The translations keep the same shape of lines, empty lines in the same places.
    for (const table of [es, pt]) {
      for (const key of ['permissionDeniedMessage', 'accessibilityPermissionMessage'] as const) {
        const shape = (text: string) => text.split('\n').map((line) => line === '');
        expect(shape(table.errors[key])).toEqual(shape(en.errors[key]));
      }
    }
  });
});
