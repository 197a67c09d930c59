// The characters that would otherwise end a text node or a quoted attribute value, and the no-break
// space, which the HTML serialiser writes as a reference too.
const REFERENCES: Readonly<Record<string, string>> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
  '\u00a0': '&nbsp;',
};

const SPECIAL = /[&<>"'\u00a0]/g;

/** Makes text safe to put into markup built as text, as element content or a quoted attribute value. */
export function escapeHtml(text: string | null | undefined): string {
  if (text === null || text === undefined) return '';
  return String(text).replace(SPECIAL, (character) => REFERENCES[character]);
}
