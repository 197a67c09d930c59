// The page's one zod: every schema module imports it from here, so the setting below holds before
// the first parse.
import { z } from 'zod';

// zod compiles parsers with `new Function` unless told not to; the page's policy refuses eval, and
// each refusal is reported as a policy violation.
z.config({ jitless: true });

export { z };
