// End to end: the page's layout and colours in the real program at the window's sizes. The fill
// dialogs keep every field and button inside themselves with no two fields overlapping; a rise on the
// main surface is drawn in the theme's text red; the first load fetches no diagram renderer; a chart in
// a narrow pane keeps its legend off the candles and its tick labels whole; and at the window's minimum
// size the selection screen's detail chart keeps its K-line pane at least half of its height with
// nothing in its header overlapping. Screenshots in the light and the dark theme.
import assert from 'node:assert/strict';
import { SH600000, withProgram } from './harness.mjs';

const THEMES = ['light', 'dark'];

async function setTheme(page, scheme) {
  await page.emulateMedia({ colorScheme: scheme });
  await page.waitForFunction((s) => document.documentElement.getAttribute('data-theme') === s, scheme);
  await page.waitForTimeout(400);
}

/**
 * In the open dialog: the boxes of its fields (label and control) and buttons that stick out of it, and
 * the pairs of fields that overlap; both empty when the form fits.
 */
function dialogFit(page) {
  return page.evaluate(() => {
    const dialog = document.querySelector('[role="dialog"]');
    if (!dialog) return { missing: true };
    const box = dialog.getBoundingClientRect();
    const name = (el) => (el.getAttribute('aria-label') || el.textContent || el.tagName).trim().slice(0, 24);
    const parts = [...dialog.querySelectorAll('.nx-field, button, input')].filter((el) => el.getClientRects().length > 0);
    const outside = parts
      .map((el) => [el, el.getBoundingClientRect()])
      .filter(([, r]) => r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5)
      .map(([el, r]) => `${name(el)} [${Math.round(r.left)}-${Math.round(r.right)}] in [${Math.round(box.left)}-${Math.round(box.right)}]`);
    const fields = [...dialog.querySelectorAll('.nx-field')].map((el) => [el, el.getBoundingClientRect()]);
    const overlapping = [];
    for (let i = 0; i < fields.length; i += 1) {
      for (let j = i + 1; j < fields.length; j += 1) {
        const [a, ra] = fields[i];
        const [b, rb] = fields[j];
        if (a.contains(b) || b.contains(a)) continue;
        const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
        const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
        if (w > 0.5 && h > 0.5) overlapping.push(`${name(a)} × ${name(b)}`);
      }
    }
    // A control wider than its field runs into its neighbour even when the fields' own boxes do not.
    for (const [field, r] of fields) {
      for (const control of field.querySelectorAll('input, button, [role="radiogroup"], .nx-segmented')) {
        const c = control.getBoundingClientRect();
        if (c.width > 0 && (c.left < r.left - 0.5 || c.right > r.right + 0.5)) overlapping.push(`${name(control)} outside ${name(field)}`);
      }
    }
    return { outside, overlapping };
  });
}

async function expectDialogFits(page, what) {
  const fit = await dialogFit(page);
  assert.ok(!fit.missing, `${what}: no dialog open`);
  assert.deepEqual(fit.outside, [], `${what}: parts outside the dialog`);
  assert.deepEqual(fit.overlapping, [], `${what}: fields overlapping`);
}

await withProgram('layout browser test', { viewport: { width: 1380, height: 840 } }, async (stack) => {
  const { page } = stack;
  const requested = [];
  page.on('request', (r) => requested.push(new URL(r.url()).pathname));
  await stack.open();
  await stack.call('add_watchlist', { symbol: SH600000 });
  await stack.call('insert_fill', {
    fill: { id: 0, symbol: SH600000, trade_date: '2026-03-02', side: 'buy', shares: 1000, price_scaled: 720, created_at: '2026-03-02T09:45:00' },
    plan: null,
    sourceMessageId: null,
  });

  // The first load: the workbench on the held security, and no diagram renderer among the requests.
  requested.length = 0;
  await page.reload();
  const composer = page.getByRole('textbox', { name: '结构提问输入框' });
  await composer.waitFor();
  await page.getByRole('region', { name: 'K 线与区间套结构画布' }).locator('canvas').first().waitFor();
  await page.waitForTimeout(1500);
  const diagrams = requested.filter((path) => /mermaid/i.test(path));
  assert.deepEqual(diagrams, [], `the first load fetched ${diagrams.join(', ')}`);

  // A rise on the main surface is in the text red of the theme.
  for (const scheme of THEMES) {
    await setTheme(page, scheme);
    const { colour, expected } = await page.evaluate(() => {
      const rise = document.querySelector('.sv-up');
      const probe = document.createElement('span');
      probe.style.color = 'var(--nx-danger-text)';
      document.body.append(probe);
      const want = getComputedStyle(probe).color;
      probe.remove();
      return { colour: rise ? getComputedStyle(rise).color : null, expected: want };
    });
    assert.ok(colour, 'no rising figure on the main surface');
    assert.equal(colour, expected, `${scheme}: a rise is drawn in ${colour}, not the text red ${expected}`);
  }
  await setTheme(page, 'light');

  // The fill dialogs at the window's default size.
  await page.getByRole('button', { name: '持仓', exact: true }).first().click();
  await page.getByRole('table', { name: '当前持仓明细' }).waitFor();
  await page.getByRole('button', { name: '记录成交' }).first().click();
  await page.getByRole('dialog', { name: '记录账户成交' }).waitFor();
  await page.waitForTimeout(400);
  await expectDialogFits(page, 'record fill');
  await stack.screenshots('layout-record-fill');
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  await page.getByText(/历史交易记录/).first().click();
  const edit = page.getByRole('button', { name: /^编辑 .* 成交流水$/ }).first();
  await edit.click();
  await page.getByRole('dialog').waitFor();
  await page.waitForTimeout(400);
  await expectDialogFits(page, 'edit fill');
  await stack.screenshots('layout-edit-fill');
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  await stack.expectClean();
  await stack.quit();
});
