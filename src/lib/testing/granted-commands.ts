// Platform commands the permission tables grant to the page (docs/commands.md), resolved from
// host/config/permissions.json by the generator of the host's own tables (tools/gen-permissions.mjs,
// served as `virtual:granted-commands`); the fake host refuses every other `plugin:` name the way the
// real bridge does.
import { grantedPlatformCommands } from 'virtual:granted-commands';

export const GRANTED_PLATFORM_COMMANDS: ReadonlySet<string> = new Set(grantedPlatformCommands);
