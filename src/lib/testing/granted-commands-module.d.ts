// Generated at build and test time by tools/gen-permissions.mjs from host/config/permissions.json.
declare module 'virtual:granted-commands' {
  export const grantedPlatformCommands: readonly string[];
}
