import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, uninstallFakeHost, type FakeHost } from './testing/fakeHost';
import { initializeWindowControls } from './window-controls';

function bodyFocus(): string {
  const classes = document.body.classList;
  return [classes.contains('window-focused') && 'focused', classes.contains('window-blurred') && 'blurred']
    .filter(Boolean)
    .join(',');
}

/** The focus question's answer, held until the test lets it go. */
function holdFocusAnswer(fake: FakeHost, focused: boolean): () => void {
  let release!: () => void;
  const held = new Promise<boolean>((resolve) => (release = () => resolve(focused)));
  fake.handle('plugin:window|is_focused', () => held);
  return release;
}

describe('initializeWindowControls', () => {
  let fake: FakeHost;

  beforeEach(() => {
    document.body.className = '';
    fake = installFakeHost();
  });

  afterEach(() => uninstallFakeHost());

  it.each([
    [true, 'focused'],
    [false, 'blurred'],
  ])('applies the answer %s to the body, and later events after it', async (focused, expected) => {
    fake.handle('plugin:window|is_focused', () => focused);
    await initializeWindowControls();
    expect(bodyFocus()).toBe(expected);
    fake.emit(focused ? 'host://blur' : 'host://focus');
    expect(bodyFocus()).toBe(focused ? 'blurred' : 'focused');
  });

  it('asks and listens at once: both listeners are asked for before the answer comes', async () => {
    const release = holdFocusAnswer(fake, true);
    const started = initializeWindowControls();
    await new Promise((resolve) => setTimeout(resolve, 0));
    const asked = fake.calls.map((call) => [call.command, (call.args as { event?: string })?.event ?? null]);
    expect(asked).toEqual([
      ['plugin:window|is_focused', null],
      ['plugin:event|listen', 'host://focus'],
      ['plugin:event|listen', 'host://blur'],
    ]);
    release();
    await started;
    expect(bodyFocus()).toBe('focused');
  });

  it('keeps an event that came before the answer: the event is the newer state', async () => {
    const release = holdFocusAnswer(fake, true);
    const started = initializeWindowControls();
    await new Promise((resolve) => setTimeout(resolve, 0));
    fake.emit('host://blur');
    release();
    await started;
    expect(bodyFocus()).toBe('blurred');
  });

  it('logs a failure and goes on without the classes', async () => {
    fake.fail('plugin:window|is_focused', 'no such window');
    await expect(initializeWindowControls()).resolves.toBeUndefined();
    expect(bodyFocus()).toBe('');
    expect(fake.logs.map((line) => line.message)).toContain('[WINDOW_CONTROLS] Failed to initialize: no such window');
  });
});
