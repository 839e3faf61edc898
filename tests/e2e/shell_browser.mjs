// End to end: the real program, headless, against the fake vendor on loopback, driven by Debian's
// Chromium through playwright-core. The page must load under the content-security policy with no
// violation, answer a command, receive a state change over its event stream, and quit the program.
//
//   node tests/e2e/shell_browser.mjs <strovant> <strovant_fake_vendor> <screenshot.png>
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', '..', 'ui', 'package.json'));
const { chromium } = require('playwright-core');

const [program, fakeVendor, screenshot] = process.argv.slice(2);
const CHROMIUM = process.env.STROVANT_CHROMIUM ?? '/usr/bin/chromium';
const FLAGS = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

// The first line of a child's standard output that matches `pattern`, within `ms`.
function firstMatch(child, pattern, ms) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`no ${pattern} within ${ms} ms; got: ${text}`)), ms);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const m = text.match(pattern);
      if (m) {
        clearTimeout(timer);
        resolve(m[0]);
      }
    });
    child.on('exit', (code) => reject(new Error(`exited with ${code} before printing ${pattern}: ${text}`)));
  });
}

const exited = (child) => new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));

const scratch = await mkdtemp(join(tmpdir(), 'strovant-e2e-'));
const profile = await mkdtemp(join(tmpdir(), 'strovant-chromium-'));
const vendor = spawn(fakeVendor, ['--clock', '2026-03-02 10:15:00'], { stdio: ['ignore', 'pipe', 'inherit'] });
let app;
let browser;
try {
  const vendorUrl = await firstMatch(vendor, /http:\/\/127\.0\.0\.1:\d+/, 15000);
  app = spawn(program, ['--headless'], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: {
      ...process.env,
      STROVANT_DATA_DIR: join(scratch, 'data'),
      STROVANT_TEST_VENDOR: vendorUrl,
      // Nothing listens there: no turn or update check may leave the machine.
      STROVANT_TEST_GATEWAY: 'http://127.0.0.1:9',
      STROVANT_TEST_UPDATES: 'http://127.0.0.1:9',
      DISPLAY: '',
      WAYLAND_DISPLAY: '',
    },
  });
  const appExit = exited(app);
  const launch = await firstMatch(app, /http:\/\/127\.0\.0\.1:\d+\/launch\?token=[0-9a-f]{64}/, 30000);
  const origin = new URL(launch).origin;

  browser = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM, headless: true, args: FLAGS, locale: 'zh-CN', viewport: { width: 1280, height: 800 },
  });
  const page = browser.pages()[0] ?? (await browser.newPage());
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));

  const response = await page.goto(launch);
  assert.equal(new URL(page.url()).pathname, '/');
  assert.equal(response.headers()['content-security-policy'],
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost");
  await page.getByRole('heading', { name: 'Pellion' }).waitFor();

  // A command from the page, through its own session.
  const answer = await page.evaluate(async () => {
    const r = await fetch('/ipc/tray_resize', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"height":212.5}' });
    return r.json();
  });
  assert.deepEqual(answer, { ok: null });

  // The first market poll against the fake vendor announces "market" on the event stream.
  const events = page.getByTestId('events').locator('li');
  const deadline = Date.now() + 30000;
  let texts = [];
  while (Date.now() < deadline) {
    texts = await events.allTextContents();
    if (texts.some((t) => t.startsWith('strovant://state-changed') && t.includes('market'))) break;
    await page.waitForTimeout(100);
  }
  assert.ok(texts.some((t) => t.startsWith('strovant://state-changed') && t.includes('market')), texts.join('\n'));

  // The launch address works once; another browser without the cookie gets nothing.
  const again = await fetch(launch, { redirect: 'manual' });
  assert.equal(again.status, 403);
  const foreign = await fetch(`${origin}/ipc/quit_app`, { method: 'POST', headers: { 'Content-Type': 'application/json', Origin: origin }, body: '{}' });
  assert.equal(foreign.status, 403);

  await page.screenshot({ path: screenshot });
  assert.deepEqual(errors, []);

  // "quit_app" ends the program with exit code 0.
  await page.evaluate(() => fetch('/ipc/quit_app', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' }).catch(() => null));
  const { code } = await appExit;
  assert.equal(code, 0);
  app = null;
  console.log('shell browser test passed');
} finally {
  await browser?.close();
  app?.kill('SIGTERM');
  vendor.kill('SIGTERM');
  await rm(scratch, { recursive: true, force: true });
  await rm(profile, { recursive: true, force: true });
}
