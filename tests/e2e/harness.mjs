// The real program in a browser, for the end-to-end tests: the fake vendor and the fake AI gateway on
// loopback, `strovant --headless` on a fresh data directory pointed at both, and Debian's Chromium
// (through playwright-core from ui/node_modules) opened at the one-time launch address the program
// prints. Console errors, page errors and content-security violations are collected as the page runs;
// screenshots are taken in the light and the dark theme.
//
// Every test is run as
//   node tests/e2e/<test>.mjs <strovant> <strovant_fake_vendor> <strovant_fake_gateway> <screenshot dir>
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', '..', 'ui', 'package.json'));
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.STROVANT_CHROMIUM ?? '/usr/bin/chromium';
const FLAGS = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
const BASE_URL = /http:\/\/127\.0\.0\.1:\d+/;
const LAUNCH_URL = /http:\/\/127\.0\.0\.1:\d+\/launch\?token=[0-9a-f]{64}/;

// The first match of `pattern` in a child's standard output, within `ms`.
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

// Records every content-security violation of the page, before any of its own scripts run.
function recordViolations() {
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
}

/**
 * Starts the stack and calls `body(stack)`; everything started is stopped afterwards, whether the body
 * passed or not. Options: `vendorArgs` / `gatewayArgs` for the fakes (the vendor's clock defaults to a
 * trading morning), `viewport`.
 */
export async function withProgram(name, options, body) {
  const [program, fakeVendor, fakeGateway, shots] = process.argv.slice(2);
  assert.ok(program && fakeVendor && fakeGateway && shots,
    'usage: node <test>.mjs <strovant> <strovant_fake_vendor> <strovant_fake_gateway> <screenshot dir>');
  await mkdir(shots, { recursive: true });
  const scratch = await mkdtemp(join(tmpdir(), 'strovant-e2e-'));
  const profile = await mkdtemp(join(tmpdir(), 'strovant-chromium-'));
  const children = [];
  const child = (path, args, env) => {
    const c = spawn(path, args, { stdio: ['ignore', 'pipe', 'inherit'], env });
    children.push(c);
    return c;
  };
  let context;
  try {
    const vendor = child(fakeVendor, options.vendorArgs ?? ['--clock', '2026-03-02 10:15:00']);
    const gateway = child(fakeGateway, options.gatewayArgs ?? []);
    const [vendorUrl, gatewayUrl] = await Promise.all([firstMatch(vendor, BASE_URL, 15000), firstMatch(gateway, BASE_URL, 15000)]);
    // The program on the one data directory of this test; its exit and its launch address.
    const startApp = async () => {
      const app = child(program, ['--headless'], {
        ...process.env,
        STROVANT_DATA_DIR: join(scratch, 'data'),
        STROVANT_TEST_VENDOR: vendorUrl,
        STROVANT_TEST_GATEWAY: gatewayUrl,
        // Nothing listens there. Only a build that carries the updater's test feed reads it; any other
        // checks the release address of its build settings.
        STROVANT_TEST_UPDATES: 'http://127.0.0.1:9',
        DISPLAY: '',
        WAYLAND_DISPLAY: '',
      });
      const appExit = exited(app);
      return { appExit, launch: await firstMatch(app, LAUNCH_URL, 30000) };
    };
    let { appExit, launch } = await startApp();

    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM, headless: true, args: FLAGS, locale: 'zh-CN', colorScheme: 'light',
      viewport: options.viewport ?? { width: 1280, height: 800 },
    });
    await context.addInitScript(recordViolations);
    const page = context.pages()[0] ?? (await context.newPage());
    const errors = [];
    page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    page.on('pageerror', (e) => errors.push(String(e)));

    const stack = {
      launch,
      origin: new URL(launch).origin,
      page,
      errors,
      appExit,
      /** Opens the launch address (once only: it is spent by the first visit); the response. */
      open: () => page.goto(stack.launch),
      /** A command from the page's own session: `{ ok }` or `{ err }`, as the program answered. */
      ipc: (command, args = {}) => page.evaluate(async ([c, a]) => {
        const r = await fetch(`/ipc/${c}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(a) });
        return r.json();
      }, [command, args]),
      /** The command's `ok` value; fails on an error answer. */
      async call(command, args = {}) {
        const answer = await stack.ipc(command, args);
        assert.ok(answer && 'ok' in answer, `${command}: ${JSON.stringify(answer)}`);
        return answer.ok;
      },
      /** `<dir>/<name>-light.png` and `<name>-dark.png`, after the theme has reached the page. */
      async screenshots(shotName) {
        for (const scheme of ['light', 'dark']) {
          await page.emulateMedia({ colorScheme: scheme });
          await page.waitForFunction((s) => document.documentElement.getAttribute('data-theme') === s, scheme);
          // Let the chart's redraw on a theme change and any transition finish.
          await page.waitForTimeout(400);
          await page.screenshot({ path: join(shots, `${shotName}-${scheme}.png`) });
        }
        await page.emulateMedia({ colorScheme: 'light' });
      },
      /** Fails on any console error, page error or content-security violation seen so far. */
      async expectClean() {
        const violations = await page.evaluate(() => window.__cspViolations ?? []);
        assert.deepEqual(violations, [], 'content-security violations');
        assert.deepEqual(errors, [], 'console errors');
      },
      /** Ends the program through "quit_app"; it must exit with code 0. */
      async quit() {
        await page.evaluate(() => fetch('/ipc/quit_app', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' }).catch(() => null));
        const { code } = await appExit;
        assert.equal(code, 0);
      },
      /** Quits the program and starts it again on the same data directory; `launch` is then the new one's. */
      async restart() {
        await stack.quit();
        ({ appExit, launch } = await startApp());
        stack.launch = launch;
        stack.appExit = appExit;
        return launch;
      },
    };
    await body(stack);
    console.log(`${name} passed`);
  } finally {
    await context?.close();
    for (const c of children.reverse()) if (c.exitCode === null && c.signalCode === null) c.kill('SIGTERM');
    await Promise.all(children.map((c) => (c.exitCode === null && c.signalCode === null ? exited(c) : null)));
    await rm(scratch, { recursive: true, force: true });
    await rm(profile, { recursive: true, force: true });
  }
}

/** Resolves with the data of the first state change on the page's event stream naming `domain`. */
export function nextStateChange(page, domain, ms = 30000) {
  return page.evaluate(([d, limit]) => new Promise((resolve) => {
    const source = new EventSource('/events');
    const timer = setTimeout(() => { source.close(); resolve(null); }, limit);
    source.addEventListener('strovant://state-changed', (e) => {
      if (String(e.data).includes(d)) {
        clearTimeout(timer);
        source.close();
        resolve(e.data);
      }
    });
  }), [domain, ms]);
}

/**
 * Samples the text of `selector`'s last match once per animation frame until it contains `until` or
 * `ms` pass; the distinct texts in the order seen.
 */
export function sampleTextPerFrame(page, selector, until, ms = 60000) {
  return page.evaluate(([sel, target, limit]) => new Promise((resolve) => {
    const seen = [];
    const started = performance.now();
    const tick = () => {
      const all = document.querySelectorAll(sel);
      const text = all.length ? all[all.length - 1].textContent ?? '' : '';
      if (seen[seen.length - 1] !== text) seen.push(text);
      if (text.includes(target) || performance.now() - started > limit) resolve(seen);
      else requestAnimationFrame(tick);
    };
    tick();
  }), [selector, until, ms]);
}

/**
 * Asks `question` in the stock view's composer and follows the reply frame by frame until its visible
 * text reads `reply`: the text must grow over at least three frames, each one extending the last, and
 * settle into a stored (no longer streaming) turn. The distinct texts seen.
 */
export async function askAndFollow(page, question, reply) {
  const frames = sampleTextPerFrame(page, '.sv-ai-turn .sv-md', reply);
  await page.getByRole('textbox', { name: '结构提问输入框' }).fill(question);
  await page.keyboard.press('Enter');
  const seen = (await frames).filter((text) => text !== '');
  assert.equal(seen.at(-1), reply, `the reply never showed whole: ${JSON.stringify(seen)}`);
  assert.ok(seen.length >= 3, `the reply did not grow over several frames: ${JSON.stringify(seen)}`);
  for (let i = 1; i < seen.length; i += 1) {
    assert.ok(seen[i].startsWith(seen[i - 1]), `the text shrank or changed: ${JSON.stringify(seen)}`);
  }
  await page.locator('.sv-ai-turn[data-streaming="false"]').getByText(reply).waitFor();
  await page.waitForFunction(() => document.querySelectorAll('.sv-ai-turn[data-streaming="true"]').length === 0);
  return seen;
}

/** The chat messages of the security's latest day as the program stored them: [role, content] pairs. */
export async function storedMessages(stack, symbol) {
  const stream = await stack.call('stock_stream_snapshot', { symbol, tradeDate: null });
  return stream.entries.filter((e) => e.kind === 'chat').map((e) => [e.message.role, e.message.content]);
}

export const SH600000 = { exchange: 'SH', code: '600000' };
export const SZ000001 = { exchange: 'SZ', code: '000001' };
