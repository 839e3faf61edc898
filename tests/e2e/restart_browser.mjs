// End to end: a restart keeps the page's origin, so what the page keeps in its web storage survives it.
// The motion choice made in the first run (stored under "strovant-ui") is read and applied in the second,
// whose launch address is on the same origin; the browser's profile is the same throughout.
import assert from 'node:assert/strict';
import { withProgram } from './harness.mjs';

await withProgram('restart browser test', {}, async (stack) => {
  const { page } = stack;
  const firstOrigin = stack.origin;
  await stack.open();
  await page.getByText('盯盘', { exact: true }).first().waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-motion')), null);
  await page.evaluate(() => {
    localStorage.setItem('strovant-ui', JSON.stringify({ theme: 'system', accent: 'pink', motion: 'reduced' }));
    localStorage.setItem('strovant.sidebar_collapsed', 'true');
  });

  const launch = await stack.restart();
  assert.equal(new URL(launch).origin, firstOrigin, 'the second run serves another origin');
  // While the program was down the first run's page lost its event stream and could not reconnect.
  stack.errors.length = 0;
  await stack.open();
  await page.getByText('盯盘', { exact: true }).first().waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('strovant.sidebar_collapsed')), 'true');
  // The page read its stored preference and applied it.
  await page.waitForFunction(() => document.documentElement.getAttribute('data-motion') === 'reduced');
  await stack.expectClean();
  await stack.quit();
});
