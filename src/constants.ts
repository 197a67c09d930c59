// Constant tables shared across the page.

/** Values of the `data-action` attribute by which clicks reach their handlers. */
export const Actions = {
  WRITE_TO_CLIPBOARD: 'write-to-clipboard',
  TOGGLE_ENTRY_DIALOG: 'toggle-entry-dialog',
  COPY_EMOJI: 'copy-emoji',
  CLEAR_HISTORY: 'clear-history',
  COPY_TO_CLIPBOARD_ONLY: 'copy-to-clipboard-only',
  TOGGLE_PIN: 'toggle-pin',
  TOGGLE_OBSCURE: 'toggle-obscure',
  SET_LABEL: 'set-label',
  REMOVE_LABEL: 'remove-label',
  DELETE_ENTRY: 'delete-entry',
  SAVE_IMAGE_AS_FILE: 'save-image-as-file',
  EXECUTE_PROMPT: 'execute-prompt',
  ADD_PROMPT: 'add-prompt',
  EDIT_PROMPT: 'edit-prompt',
  DELETE_PROMPT: 'delete-prompt',
  PROMPT_ADD_INSTRUCTIONS: 'prompt-add-instructions',
} as const;
export type Action = (typeof Actions)[keyof typeof Actions];

/** Theme preferences. */
export const Theme = {
  SYSTEM: 'system',
  LIGHT: 'light',
  DARK: 'dark',
} as const;
export type ThemePreference = (typeof Theme)[keyof typeof Theme];

/** Element ids of the settings dialog's controls. */
export const SettingTypes = {
  AUTOSTART: 'autostart',
  MAX_HISTORY_LENGTH: 'max-history-length',
  POLLING_INTERVAL: 'polling-interval',
  HIDE_ON_SELECT: 'hide-on-select',
  AUTO_PASTE_ON_SELECT: 'auto-paste-on-select',
  THEME_PREFERENCE: 'theme-preference',
} as const;
export type SettingType = (typeof SettingTypes)[keyof typeof SettingTypes];

/** Ids of AI providers. */
export const AIProviderEnum = {
  QUILLBOX_AI: 'quillboxai',
} as const;
export type AIProvider = (typeof AIProviderEnum)[keyof typeof AIProviderEnum];

/** Default settings. */
export const Defaults = {
  POLLING_INTERVAL: 2000,
  MAX_HISTORY_LENGTH: 100,
  HIDE_ON_SELECT: true,
  AUTO_PASTE_ON_SELECT: true,
  THEME_PREFERENCE: Theme.SYSTEM,
  AUTO_HIDE_SENSITIVE_DATA: false,
  AI_PROVIDER: AIProviderEnum.QUILLBOX_AI,
} as const;

/** Bounds of the settings; the host clamps the polling interval to the same bounds. */
export const Constraints = {
  MIN_POLLING_INTERVAL: 100,
  MAX_POLLING_INTERVAL: 50000,
  MIN_HISTORY_LENGTH: 1,
  MAX_HISTORY_LENGTH: 10000,
} as const;
