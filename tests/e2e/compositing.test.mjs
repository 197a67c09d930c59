// The window while a compositing manager (xcompmgr) starts and stops under openbox: the page's
// opaque mark (on the running page and on one loaded again), the colour the X server shows in the
// content area, and whether the web view composites with acceleration (WebKit's compositor thread in
// the web process).
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { runningProgram, screenshot, track, visibleQuillbox, waitFor, x } from './harness.mjs';
import { programThreads } from './support.mjs';

// Share of the theme's colour in the content area's translucent background (styles.css, #app).
const APP_ALPHA = 0.85;

function rgb(text) {
  const m = /^rgba?\((\d+), (\d+), (\d+)\)$/.exec(text);
  assert.ok(m, `an sRGB colour: ${text}`);
  return m.slice(1).map(Number);
}

const near = (actual, expected) => actual.every((c, i) => Math.abs(c - expected[i]) <= 3);

describe('the window as a compositing manager starts and stops', () => {
  const run = runningProgram();
  let compositor = null;
  after(() => compositor?.kill('SIGKILL'));

  const tail = () => `the program's log, from its end:\n${run.program.log().slice(-3000)}`;
  const opaqueMark = () => run.page.execute('return document.documentElement.hasAttribute("data-window-opaque");');
  const compositorThreads = () =>
    programThreads(run.home).filter(({ comm, name }) => comm.startsWith('WebKitWebProces') && /Compositor$/.test(name));
  const webViewComposites = () => compositorThreads().length > 0;
  // Whether a few repaints of the page leave WebKit's compositor thread idle.
  async function paintsWithoutCompositor() {
    const seconds = () => compositorThreads().reduce((sum, { cpu }) => sum + cpu, 0);
    const before = seconds();
    for (let i = 0; i < 10; i++) {
      await run.page.executeAsync(`const done = arguments[0]; document.body.style.paddingTop = '${i % 2}px';
        requestAnimationFrame(() => requestAnimationFrame(done));`);
    }
    await run.page.execute('document.body.style.paddingTop = "";');
    return seconds() === before;
  }
  // Loads the page again: a new document gets the host's scripts as they stand.
  async function reload() {
    await run.page.navigate(await run.page.url());
    await waitFor(() => run.page.execute(
      'return !!window.__QUILLBOX_HOST__ && document.readyState === "complete" && !document.getElementById("loading-overlay");',
    ), { what: 'the page loaded again', timeoutMs: 20000, explain: tail });
  }

  // The screen's colours in a screenshot: at `point` of the page and on the root window left of it.
  async function screenColours(file, point) {
    const id = await waitFor(() => visibleQuillbox(run.display), { what: 'the Quillbox window' });
    const [left, top] = /Position: (\d+),(\d+)/.exec(x(run.display, 'xdotool', ['getwindowgeometry', id])).slice(1).map(Number);
    assert.ok(left > 10, `room for the root window left of the window at ${left}`);
    const at = (px, py) =>
      rgb(x(run.display, 'convert', [file, '-crop', `1x1+${px}+${py}`, '+repage', '-format',
        'rgb(%[fx:int(255*r+0.5)], %[fx:int(255*g+0.5)], %[fx:int(255*b+0.5)])', 'info:']).trim());
    return { content: at(left + point[0], top + point[1]), root: at(left - 10, top + point[1]) };
  }

  // The X server's picture lags behind the page: waits for the content colour `expected(root)`.
  async function waitForScreen(name, point, expected) {
    const file = join(run.home.root, `${name}.png`);
    let last;
    await waitFor(async () => {
      last = await screenColours(screenshot(run.display, file), point);
      return near(last.content, expected(last.root)) && last;
    }, { timeoutMs: 20000, what: `the screen ${name}`, explain: () => `last seen: ${JSON.stringify(last)}` });
    return last;
  }

  it('draws opaque without a compositor, translucent under one and opaque again once it stops', async () => {
    const page = run.page;
    await waitFor(() => page.execute('return !document.getElementById("loading-overlay");'), {
      what: 'start-up', timeoutMs: 20000, explain: tail,
    });
    await page.execute(
      'const s = document.getElementById("theme-preference"); s.value = "light"; s.dispatchEvent(new Event("change"));',
    );
    await waitFor(async () => (await page.execute('return document.documentElement.dataset.theme;')) === 'light', {
      what: 'the light theme',
    });
    // A point of the content area with nothing on it, and the theme's colour of that area.
    const probe = await page.execute(`
      const app = document.getElementById('app').getBoundingClientRect();
      const point = [Math.round(app.left + app.width / 2), Math.round(app.bottom - 20)];
      const hit = document.elementFromPoint(point[0], point[1]);
      const swatch = document.createElement('div');
      swatch.style.background = 'var(--bg-secondary)';
      document.body.append(swatch);
      const colour = getComputedStyle(swatch).backgroundColor;
      swatch.remove();
      return { point, hit: hit.id || hit.className, colour };`);
    assert.match(probe.hit, /^(app|app-inner)$/, 'the point shows the bare content area');
    const theme = rgb(probe.colour);
    const opaque = () => theme;
    const blended = (root) => theme.map((c, i) => Math.round(c * APP_ALPHA + root[i] * (1 - APP_ALPHA)));

    assert.equal(await opaqueMark(), true);
    await waitForScreen('opaque at start', probe.point, opaque);
    assert.equal(webViewComposites(), false, 'the web view paints without accelerated compositing');

    compositor = track(spawn('xcompmgr', [], { stdio: 'ignore', env: { ...process.env, DISPLAY: run.display.display } }));
    await waitFor(async () => !(await opaqueMark()), { timeoutMs: 20000, what: 'the opaque mark to go', explain: tail });
    await waitFor(webViewComposites, { timeoutMs: 20000, what: 'accelerated compositing in the web view', explain: tail });
    const seen = await waitForScreen('translucent', probe.point, blended);
    assert.ok(!near(blended(seen.root), theme), `the root under the compositor (${seen.root}) tells the blend apart`);
    await reload();
    assert.equal(await opaqueMark(), false, 'a page loaded under the compositor is translucent');

    // WebKit (2.50) keeps compositing with acceleration until the page is loaded again: without the
    // opaque mark the content area would now show black through its alpha.
    compositor.kill('SIGTERM');
    await waitFor(opaqueMark, { timeoutMs: 20000, what: 'the opaque mark to come back', explain: tail });
    await waitForScreen('opaque after the compositor', probe.point, opaque);
    // A page loaded now is marked opaque, and painted without acceleration again.
    await reload();
    assert.equal(await opaqueMark(), true);
    await waitFor(paintsWithoutCompositor, { timeoutMs: 20000, what: 'repaints without the compositor thread' });
    await waitForScreen('opaque after a new load', probe.point, opaque);
  });
});
