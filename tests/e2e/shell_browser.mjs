// End to end: the page must load under the content-security policy with no violation, answer a
// command, receive a state change over its event stream, refuse a second use of the launch address
// and a foreign caller, and quit the program.
import assert from 'node:assert/strict';
import { nextStateChange, withProgram } from './harness.mjs';

// The vendor's clock runs on from a trading morning, so every scheduled poll (each 5 s in session) finds
// a fresh exchange time and announces "market"; a clock standing still would have its replies set aside
// as stale after the first few polls.
await withProgram('shell browser test', { vendorArgs: ['--clock', '2026-03-02 10:15:00', '--running'] }, async (stack) => {
  const { page, launch, origin } = stack;
  const response = await stack.open();
  assert.equal(new URL(page.url()).pathname, '/');
  assert.equal(response.headers()['content-security-policy'],
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost");
  // The workbench is drawn: its navigation rail is there, whichever view the start-up selection opens.
  await page.getByText('盯盘', { exact: true }).first().waitFor();

  // The page's first read, the shell snapshot, answers with its record.
  const snapshot = await stack.ipc('shell_snapshot');
  assert.ok(snapshot.ok && typeof snapshot.ok === 'object', JSON.stringify(snapshot));

  // A command from the page, through its own session.
  assert.deepEqual(await stack.ipc('tray_resize', { height: 212.5 }), { ok: null });

  // A scheduled market poll against the fake vendor announces "market" on the event stream the page's
  // session opens.
  assert.ok(await nextStateChange(page, 'market'), 'no "market" state change on /events within 30 s');

  // The launch address works once; another browser without the cookie gets nothing.
  const again = await fetch(launch, { redirect: 'manual' });
  assert.equal(again.status, 403);
  const foreign = await fetch(`${origin}/ipc/quit_app`, { method: 'POST', headers: { 'Content-Type': 'application/json', Origin: origin }, body: '{}' });
  assert.equal(foreign.status, 403);

  await stack.screenshots('shell');
  await stack.expectClean();

  // "quit_app" ends the program with exit code 0.
  await stack.quit();
});
