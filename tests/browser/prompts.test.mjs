import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { useFakeHostPage, watchPolicyViolations } from './views-support.mjs';

// The prompts view of the built page with the fake host, in a real engine: what jsdom cannot show
// of the dialog's length limits, the stylesheet and the page's policy.
const ENGINEER = 'prompt-engineer-001';

describe('prompts view in Chromium', () => {
  const shell = useFakeHostPage();

  /** A first start (the defaults seeded), switched to the prompts view. */
  async function openPromptsView() {
    let violations;
    const page = await shell.open({ prepare: async (tab) => (violations = await watchPolicyViolations(tab)) });
    await page.click('#titlebar-prompts');
    await page.waitForSelector(`#prompt-${ENGINEER}`);
    page.violations = violations;
    return page;
  }

  // Markup of the view and the dialog carries no style attribute, which the policy would refuse.
  const styleViolations = (page) => page.violations.filter((text) => /style/i.test(text));

  /** The engineer prompt as the page last saved it. */
  const savedEngineer = (page) =>
    page.evaluate((id) => {
      const record = JSON.parse(window.__fake.store.saved('app-store.json')['prompts-store-v3']);
      return record.state.prompts.find((prompt) => prompt.id === id);
    }, ENGINEER);

  async function openEdit(page) {
    await page.click(`#prompt-${ENGINEER} .menu-toggle-button`);
    await page.click('dialog.entry-dialog [data-action="edit-prompt"]');
    await page.waitForSelector('#prompt-modal[open]');
  }

  const contentState = (page) =>
    page.evaluate(() => {
      const field = document.getElementById('prompt-content');
      return { length: field.value.length, tooLong: field.validity.tooLong, message: field.validationMessage };
    });
  const dialogOpen = (page) => page.evaluate(() => document.getElementById('prompt-modal').open);

  it('the 2,000-character limit of the content judges only what the user typed', async () => {
    const page = await openPromptsView();
    const stored = await savedEngineer(page);
    assert.equal(stored.content.length, 2620);

    // Untouched, the long default opens in full and saves with a new description.
    await openEdit(page);
    assert.deepEqual(await contentState(page), { length: 2620, tooLong: false, message: '' });
    await page.fill('#prompt-description', 'Prompt engineer (renamed)');
    await page.click('#prompt-save-btn');
    await page.waitForFunction(() => !document.getElementById('prompt-modal').open);
    await page.waitForFunction(
      (id) => JSON.parse(window.__fake.store.saved('app-store.json')['prompts-store-v3']).state.prompts.find((p) => p.id === id)
        .description === 'Prompt engineer (renamed)',
      ENGINEER,
    );
    assert.equal((await savedEngineer(page)).content, stored.content);

    // One character deleted by the user: the field is judged now and refused above 2,000.
    await openEdit(page);
    await page.focus('#prompt-content');
    await page.keyboard.press('Control+End');
    await page.keyboard.press('Backspace');
    const shortened = await contentState(page);
    assert.equal(shortened.length, 2619);
    assert.equal(shortened.tooLong, true);
    await page.click('#prompt-save-btn');
    assert.equal(await dialogOpen(page), true);
    assert.notEqual((await contentState(page)).message, '');
    assert.equal((await savedEngineer(page)).content, stored.content);

    // Typing cannot lengthen it.
    await page.keyboard.type('xyz');
    assert.equal((await contentState(page)).length, 2619);

    // Cut down to 2,000 by the user, it is accepted.
    await page.evaluate(() => document.getElementById('prompt-content').setSelectionRange(2000, 2619));
    await page.keyboard.press('Backspace');
    assert.deepEqual(await contentState(page), { length: 2000, tooLong: false, message: '' });
    await page.click('#prompt-save-btn');
    await page.waitForFunction(() => !document.getElementById('prompt-modal').open);
    const cut = stored.content.slice(0, 2000).trim();
    await page.waitForFunction(
      ([id, length]) => JSON.parse(window.__fake.store.saved('app-store.json')['prompts-store-v3']).state.prompts.find((p) => p.id === id)
        .content.length === length,
      [ENGINEER, cut.length],
    );
    assert.equal((await savedEngineer(page)).content, cut);
    assert.deepEqual(page.errors, []);
    assert.deepEqual(styleViolations(page), []);
    await page.close();
  });

  it('a new prompt: typing stops at 2,000 characters, and the field constraints come before the own checks', async () => {
    const page = await openPromptsView();
    await page.click('#fab-add-prompt');
    await page.waitForSelector('#prompt-modal[open]');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'prompt-description');

    // Two typed characters break the minimum length: reported at the field, nothing added.
    await page.keyboard.type('ab');
    await page.click('#prompt-save-btn');
    assert.equal(await dialogOpen(page), true);
    assert.equal(await page.evaluate(() => document.getElementById('prompt-description').validity.tooShort), true);

    // Three blanks pass the constraints and meet the own check.
    await page.fill('#prompt-description', '   ');
    await page.fill('#prompt-content', 'Explain {clipboard}');
    await page.click('#prompt-save-btn');
    assert.equal(
      await page.evaluate(() => document.getElementById('prompt-description').validationMessage),
      'Description is required.',
    );

    await page.fill('#prompt-description', 'Long one');
    await page.focus('#prompt-content');
    await page.keyboard.press('Control+A');
    await page.keyboard.insertText('y'.repeat(2100));
    assert.equal((await contentState(page)).length, 2000);
    await page.click('#prompt-save-btn');
    await page.waitForFunction(() => !document.getElementById('prompt-modal').open);
    // Listed oldest first, the new prompt comes last.
    await page.waitForFunction(() => document.querySelectorAll('.prompt-entry').length === 14);
    const last = await page.evaluate(() => [...document.querySelectorAll('.prompt-entry .prompt-description')].pop().textContent);
    assert.equal(last, 'Long one');
    assert.deepEqual(page.errors, []);
    assert.deepEqual(styleViolations(page), []);
    await page.close();
  });

  it('the spinner turns while motion is welcome and stands still when the user prefers less', async () => {
    const page = await openPromptsView();
    const spinnerAnimation = () =>
      page.evaluate(() => {
        const spinner = document.createElement('div');
        spinner.className = 'prompt-spinner';
        document.getElementById('prompts-content').appendChild(spinner);
        const name = getComputedStyle(spinner).animationName;
        spinner.remove();
        return name;
      });
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    assert.equal(await spinnerAnimation(), 'spin');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.equal(await spinnerAnimation(), 'none');
    await page.close();
  });
});
