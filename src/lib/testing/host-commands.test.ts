// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { hostCommandNames as served } from 'virtual:host-commands';
import { HOST_COMMANDS_FILE, hostCommandNames } from '../../../tools/host-commands.mjs';

const DOCS = new URL('../../../docs/commands.md', import.meta.url);

// The names of the rows of the documentation's "Host commands" table.
function documentedHostCommands(): string[] {
  const docs = readFileSync(DOCS, 'utf8');
  const section = docs.slice(docs.indexOf('\n## Host commands\n'), docs.indexOf('\n## Platform commands\n'));
  return [...section.matchAll(/^\| `([^`]+)` \|/gm)].map((m) => m[1]);
}

describe('the host command names', () => {
  it('are the rows of the host table, each documented, and reach the fake host as they are', () => {
    const table = hostCommandNames(readFileSync(HOST_COMMANDS_FILE, 'utf8'));
    expect(table).toContain('read_clipboard_text');
    expect([...documentedHostCommands()].sort()).toEqual([...table].sort());
    expect(served).toEqual(table);
  });

  const table = (...rows: string[]) => ['constexpr HostCommand kHostCommands[] = {', ...rows, '};', ''].join('\n');
  it.each([
    ['a row that is no `{"name", body},` line', table('    {"show_app", without_arguments<show_app>},', '    {"exit_app",', '     exit_app},')],
    ['a name twice', table('    {"show_app", a},', '    {"show_app", b},')],
    ['an empty table', table()],
    ['a table that does not end', 'constexpr HostCommand kHostCommands[] = {\n    {"show_app", a},\n'],
    ['no table', 'constexpr HostCommand kOtherCommands[] = {\n};\n'],
  ])('fail to be read from %s rather than miss a name', (_, source) => {
    expect(() => hostCommandNames(source)).toThrow(/host-commands/);
  });

  it('skip comments and blank lines inside the table', () => {
    expect(hostCommandNames(table('    // the window', '', '    {"show_app", a},', '    {"exit_app", b::c},'))).toEqual([
      'show_app',
      'exit_app',
    ]);
  });
});
