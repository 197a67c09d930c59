// Shared pieces of the Chromium page tests: a build of the page into a temporary folder, a loopback
// server that applies the host's content-security policy, and Debian's chromium through playwright-core.
import { createHash } from 'node:crypto';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';

export const repoRoot = resolve(fileURLToPath(new URL('../..', import.meta.url)));

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.map': 'application/json',
  '.svg': 'image/svg+xml',
};

/** Builds the page (or a fixture page under tests/browser/fixtures) into a fresh temporary folder. */
export async function buildPage({ fixture } = {}) {
  const outDir = await mkdtemp(join(tmpdir(), 'quillbox-page-'));
  if (fixture) {
    await build({
      configFile: false,
      root: join(repoRoot, 'tests/browser/fixtures'),
      logLevel: 'warn',
      build: { outDir, emptyOutDir: true, modulePreload: false, rollupOptions: { input: join(repoRoot, 'tests/browser/fixtures', fixture) } },
    });
  } else {
    await build({ root: repoRoot, logLevel: 'warn', build: { outDir, emptyOutDir: true } });
  }
  return outDir;
}

/** The policy the host sends with the page: its inline scripts by hash, no inline styles. */
export function contentSecurityPolicy(html) {
  const hashes = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map(
    (match) => `'sha256-${createHash('sha256').update(match[1], 'utf8').digest('base64')}'`,
  );
  return `default-src 'self'; img-src 'self' data: blob:; script-src 'self' ${hashes.join(' ')}`;
}

/** Serves a folder on 127.0.0.1 with the content-security policy on HTML pages. */
export async function serve(root) {
  const server = createServer(async (request, response) => {
    try {
      const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
      const file = normalize(join(root, path === '/' ? 'index.html' : path));
      if (!file.startsWith(root)) throw new Error('outside the served folder');
      const body = await readFile(file);
      const headers = { 'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' };
      if (extname(file) === '.html') headers['Content-Security-Policy'] = contentSecurityPolicy(body.toString('utf8'));
      response.writeHead(200, headers).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) };
}

/** Launches chromium with its own fresh profile; `close` removes the profile too. */
export async function launchChromium() {
  const profile = await mkdtemp(join(tmpdir(), 'quillbox-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 800, height: 600 },
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** Collects content-security-policy violations of every document the page loads. */
export async function watchPolicyViolations(page) {
  const violations = [];
  await page.exposeFunction('__reportPolicyViolation', (text) => violations.push(text));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__reportPolicyViolation(`${event.violatedDirective}: ${event.blockedURI} ${event.sample}`);
    });
  });
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) violations.push(message.text());
  });
  return violations;
}
