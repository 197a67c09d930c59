import { describe, expect, it } from 'vitest';
import initialPrompts from '../assets/initial-prompts.json';
import { validatePrompt } from './prompt-api-service';

const EM_DASH = '\u2014';
const EN_DASH = '\u2013';

// id, description, length after trimming, sections after role, task and input, dashes used.
const EXPECTED: Array<[string, string, number, string[], '' | 'em' | 'en']> = [
  ['summarize-001', 'Summarize this text', 424, ['constraints', 'output_format'], ''],
  ['tweet-001', 'Turn this into a tweet', 476, ['constraints', 'output_format'], ''],
  ['linkedin-001', 'Generate a LinkedIn post', 580, ['constraints', 'output_format'], ''],
  [
    'grammar-fix-001',
    'Correct grammar, spelling, and punctuation while preserving original meaning',
    1372,
    ['correction_priorities', 'editing_principles', 'style_rules', 'output_format'],
    'em',
  ],
  [
    'improve-clarity-001',
    'Rewrite text for better clarity, flow, and readability without changing meaning',
    1069,
    ['clarity_techniques', 'readability_standards', 'output_format'],
    '',
  ],
  [
    'improve-prompt-001',
    'Improve prompt effectiveness using proven techniques',
    814,
    ['improvement_process', 'output_format'],
    '',
  ],
  [
    'prompt-engineer-001',
    'Expert prompt optimization for LLMs and AI systems',
    2620,
    [
      'expertise_areas',
      'techniques',
      'model_specific_optimization',
      'optimization_process',
      'required_sections',
      'output_format',
      'success_criteria',
    ],
    'en',
  ],
  [
    'humanize-ai-001',
    'Transform AI-sounding text into natural, human-like writing',
    1552,
    ['humanization_techniques', 'avoid_ai_patterns', 'style_rules', 'output_format'],
    'em',
  ],
  [
    'expand-details-001',
    'Expand brief text with additional details, examples, and context',
    1168,
    ['expansion_methods', 'enhancement_areas', 'output_format'],
    '',
  ],
  [
    'improve-prompt-002',
    'Generate effective bug resolution prompts for development scenarios',
    1271,
    ['approach', 'output_format'],
    '',
  ],
  [
    'task-estimate-001',
    'Break down text into tasks with time estimates and priority levels',
    1309,
    ['method', 'factors', 'output_format'],
    'en',
  ],
  [
    'message-response-001',
    'Generate a quick response to a message',
    1396,
    ['response_principles', 'tone_matching', 'style_rules', 'output_format'],
    'em',
  ],
  [
    'email-response-001',
    'Generate a professional email response',
    1608,
    ['email_structure', 'email_etiquette', 'tone_guidelines', 'style_rules', 'output_format'],
    'em',
  ],
];

/** The content split into its sections: [name, text] for a tagged block, the input line as it stands. */
function sections(content: string): Array<[string, string]> {
  return content.split('\n\n').map((block) => {
    if (block === '<input>{clipboard}</input>') return ['input', '{clipboard}'];
    const match = /^<([a-z_]+)>\n([\s\S]+)\n<\/\1>$/.exec(block);
    if (!match) throw new Error(`not a tagged section: ${JSON.stringify(block.slice(0, 60))}`);
    return [match[1]!, match[2]!];
  });
}

function sentences(text: string): number {
  return text.split(/(?<=[.!?])\s+/).filter((part) => part.trim() !== '').length;
}

describe('the default prompts', () => {
  it('are the 13 records in order, with their ids, descriptions and model', () => {
    expect(initialPrompts.map((p) => [p.id, p.description, p.promptModel])).toEqual(
      EXPECTED.map(([id, description]) => [id, description, 'auto']),
    );
    expect(initialPrompts.every((p) => Object.keys(p).join() === 'id,promptModel,description,content')).toBe(true);
  });

  describe.each(EXPECTED.map((row, i) => [i + 1, ...row] as const))(
    'record %i, %s',
    (_position, id, _description, length, expectedSections, dashes) => {
      const prompt = initialPrompts.find((p) => p.id === id)!;
      const content = prompt.content.trim();

      it(`is ${length} characters long after trimming, with line feeds only`, () => {
        expect(content.length).toBe(length);
        expect(content).not.toMatch(/\r/);
        expect(validatePrompt(content).isValid).toBe(true);
      });

      it('is role, task, the input line, then exactly its sections, one empty line apart', () => {
        const found = sections(content);
        expect(found.map(([name]) => name)).toEqual(['role', 'task', 'input', ...expectedSections]);
        const text = Object.fromEntries(found);
        expect(sentences(text.role!)).toBe(1);
        expect([1, 2]).toContain(sentences(text.task!));
        expect(content.split('{clipboard}')).toHaveLength(2);
        for (const [, body] of found) expect(body.trim()).toBe(body);
      });

      it('is plain ASCII but for its dashes', () => {
        const others = [...content].filter((c) => c.charCodeAt(0) > 0x7e || (c < ' ' && c !== '\n'));
        const expected = dashes === 'em' ? EM_DASH : dashes === 'en' ? EN_DASH : undefined;
        expect(new Set(others)).toEqual(new Set(expected ? [expected] : []));
      });
    },
  );

  it('only the longest is beyond what the dialog takes when typing', () => {
    expect(initialPrompts.filter((p) => p.content.length > 2000).map((p) => p.id)).toEqual(['prompt-engineer-001']);
  });
});
