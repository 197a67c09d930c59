// The prompt library in the running program: the defaults a first start writes, and the road to the
// website's completion endpoint, with the website stand-in on a free loopback port in place of the
// build's address.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startWebsite } from '../standins/website.mjs';
import { repoRoot, runningProgram, waitFor } from './harness.mjs';

const TOKEN = 'e2e-access-token';
const defaults = JSON.parse(readFileSync(join(repoRoot, 'src/assets/initial-prompts.json'), 'utf8'));

// Runs fetch in the page and answers {status, body} or {error}.
function pageFetch(page, url, { token = TOKEN, prompt = 'Say hi' } = {}) {
  return page.executeAsync(
    `const done = arguments[arguments.length - 1];
     fetch(arguments[0], {
       method: 'POST',
       headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + arguments[1] },
       body: JSON.stringify({ prompt: arguments[2] }),
     }).then((response) => response.text().then((body) => done({ status: response.status, body })),
             (error) => done({ error: String(error) }));`,
    [url, token, prompt],
  );
}

describe('prompt library in the running program', () => {
  let website;
  let elsewhere;
  const run = runningProgram({
    windowManager: false,
    prepare: async () => {
      website = await startWebsite({ token: TOKEN });
      elsewhere = await startWebsite({ token: TOKEN });
      return { QUILLBOX_WEBSITE_URL: website.url };
    },
  });
  after(async () => {
    await website?.close();
    await elsewhere?.close();
  });

  it('a first start writes the 13 default prompts to app-store.json', async () => {
    const file = join(run.home.dataDir, 'app-store.json');
    const stored = await waitFor(
      () => existsSync(file) && JSON.parse(readFileSync(file, 'utf8'))['prompts-store-v3'],
      { what: 'the prompts record in app-store.json', timeoutMs: 20000, explain: run.program.log },
    );
    const record = JSON.parse(stored);
    assert.equal(record.version, 0);
    assert.equal(record.state.defaultsInitialized, true);
    const prompts = record.state.prompts;
    assert.deepEqual(
      prompts.map(({ id, description, content }) => ({ id, description, content })),
      defaults.map(({ id, description, content }) => ({ id, description, content })),
    );
    const first = prompts[0].timestamp;
    assert.deepEqual(prompts.map((p) => p.timestamp), prompts.map((_, i) => first + i));
    assert.ok(prompts.every((p) => Object.keys(p).join() === 'id,timestamp,description,content'));
  });

  it('hands the stand-in address to the page and says so in the log', async () => {
    const services = await run.page.execute('return window.__QUILLBOX_HOST__.services;');
    assert.deepEqual(services, { websiteUrl: website.url });
    assert.match(run.program.log(), new RegExp(`\\[AUTOMATION\\] Website replaced by ${website.url}`));
  });

  it('a request with the bearer token reaches the completion endpoint, its 401 included', async () => {
    website.script({ json: { data: 'Hi there' } });
    const answer = await pageFetch(run.page, `${website.url}/api/completion`);
    assert.deepEqual(answer, { status: 200, body: JSON.stringify({ data: 'Hi there' }) });
    const [request] = website.completions();
    assert.equal(request.headers.authorization, `Bearer ${TOKEN}`);
    assert.equal(request.headers.origin, 'app://localhost');
    assert.deepEqual(request.json, { prompt: 'Say hi' });
    const preflight = website.requests().find((r) => r.method === 'OPTIONS');
    assert.match(preflight?.headers['access-control-request-headers'] ?? '', /authorization/);

    // An error answer is read as such, not as a failed load.
    const refused = await pageFetch(run.page, `${website.url}/api/completion`, { token: 'wrong' });
    assert.equal(refused.status, 401);
  });

  it('a request to another loopback port is refused before it leaves the page', async () => {
    const answer = await pageFetch(run.page, `${elsewhere.url}/api/completion`);
    assert.ok(answer.error, `expected the request to be refused, got ${JSON.stringify(answer)}`);
    assert.deepEqual(elsewhere.requests(), []);
  });
});
