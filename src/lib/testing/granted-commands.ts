// Platform commands the permission tables grant to the page (docs/commands.md); the fake host
// refuses every other `plugin:` name the way the real bridge does.
const GRANTED_BY_SERVICE: Record<string, string[]> = {
  // The sixth app command (the shell's own version) is left out until the host names it.
  app: ['bundle_type', 'default_window_icon', 'identifier', 'name', 'version'],
  autostart: ['disable', 'enable', 'is_enabled'],
  'clipboard-manager': ['clear', 'read_image', 'read_text', 'write_image', 'write_text'],
  'deep-link': ['get_current'],
  dialog: ['ask', 'message', 'save'],
  event: ['emit', 'emit_to', 'listen', 'unlisten'],
  fs: ['open', 'write', 'write_file'],
  'global-shortcut': ['is_registered', 'register', 'unregister_all'],
  image: ['from_bytes', 'from_path', 'new', 'rgba', 'size'],
  log: ['batch', 'log'],
  menu: [
    'append', 'create_default', 'get', 'insert', 'is_checked', 'is_enabled', 'items', 'new',
    'popup', 'prepend', 'remove', 'remove_at', 'set_accelerator', 'set_as_app_menu',
    'set_as_help_menu_for_nsapp', 'set_as_window_menu', 'set_as_windows_menu_for_nsapp',
    'set_checked', 'set_enabled', 'set_icon', 'set_text', 'text',
  ],
  notification: [
    'batch', 'cancel', 'check_permissions', 'create_channel', 'delete_channel', 'get_active',
    'get_pending', 'is_permission_granted', 'list_channels', 'notify', 'permission_state',
    'register_action_types', 'register_listener', 'remove_active', 'request_permission', 'show',
  ],
  opener: ['open_url', 'reveal_item_in_dir'],
  os: ['hostname', 'platform'],
  path: ['basename', 'dirname', 'extname', 'is_absolute', 'join', 'normalize', 'resolve', 'resolve_directory'],
  resources: ['close'],
  store: [
    'clear', 'delete', 'entries', 'get', 'get_store', 'has', 'keys', 'length', 'load', 'reload',
    'reset', 'save', 'set', 'values',
  ],
  tray: [
    'get_by_id', 'new', 'remove_by_id', 'set_icon', 'set_icon_as_template', 'set_menu',
    'set_show_menu_on_left_click', 'set_temp_dir_path', 'set_title', 'set_tooltip', 'set_visible',
  ],
  webview: ['get_all_webviews', 'internal_toggle_devtools', 'webview_position', 'webview_size'],
  window: [
    'available_monitors', 'current_monitor', 'cursor_position', 'get_all_windows', 'inner_position',
    'inner_size', 'internal_toggle_maximize', 'is_always_on_top', 'is_closable', 'is_decorated',
    'is_enabled', 'is_focused', 'is_fullscreen', 'is_maximizable', 'is_maximized', 'is_minimizable',
    'is_minimized', 'is_resizable', 'is_visible', 'monitor_from_point', 'outer_position',
    'outer_size', 'primary_monitor', 'scale_factor', 'theme', 'title',
    'center', 'close', 'destroy', 'hide', 'minimize', 'request_user_attention',
    'set_always_on_top', 'set_badge_count', 'set_badge_label', 'set_focus', 'set_position',
    'set_size', 'show', 'start_dragging', 'toggle_maximize', 'unminimize',
  ],
  'window-state': ['filename', 'restore_state', 'save_window_state'],
};

export const GRANTED_PLATFORM_COMMANDS: ReadonlySet<string> = new Set(
  Object.entries(GRANTED_BY_SERVICE).flatMap(([service, commands]) =>
    commands.map((command) => `plugin:${service}|${command}`),
  ),
);
