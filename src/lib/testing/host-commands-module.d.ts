// Generated at build and test time by tools/host-commands.mjs from the host's command table
// (host/src/commands.cpp).
declare module 'virtual:host-commands' {
  export const hostCommandNames: readonly string[];
}
