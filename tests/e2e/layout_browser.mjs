// End to end: the page's layout and colours in the real program at the window's sizes. The fill
// dialogs keep every field and button inside themselves with no two fields overlapping; a rise on the
// main surface is drawn in the theme's text red; the first load fetches no diagram renderer; a chart in
// a narrow pane keeps its legend off the candles and its tick labels whole; and at the window's minimum
// size the selection screen's detail chart keeps its K-line pane at least half of its height with
// nothing in its header overlapping. Screenshots in the light and the dark theme.
//
// The chart checks read the library's canvases: each pane is a pair of canvases, top to bottom, the
// x-axis last.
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
    // A dialog whose body scrolls holds parts below its fold; those are checked across only.
    const scrolls = [dialog, ...dialog.querySelectorAll('*')].some((el) => el.scrollHeight > el.clientHeight + 1 && getComputedStyle(el).overflowY !== 'visible');
    const outside = parts
      .map((el) => [el, el.getBoundingClientRect()])
      .filter(([, r]) => r.left < box.left - 0.5 || r.right > box.right + 0.5 || (!scrolls && (r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5)))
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

/** In the K-line panel under `root`: the header lines' boxes, the stage, the candle pane and the x-axis' edges. */
function chartGeometry(page, root) {
  return page.evaluate((selector) => {
    const panel = document.querySelector(`${selector} .sv-kline-panel`);
    if (!panel) return null;
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height, width: r.width };
    };
    const header = ['.sv-kline-toolbar', '.sv-kline-readout', '.sv-kline-nest-strip', '.sv-kline-legend']
      .map((sel) => [sel, panel.querySelector(sel)])
      .filter(([, el]) => el)
      .map(([sel, el]) => ({ sel, ...box(el), overflowing: el.scrollHeight > el.clientHeight + 1 }));
    const stage = panel.querySelector('.sv-kline-canvas');
    const canvases = [...stage.querySelectorAll('canvas')].map((c) => ({ c, r: c.getBoundingClientRect() }));
    // The library draws each pane on a pair of canvases, top to bottom; the last pair is the x-axis.
    const candle = canvases[0].r;
    const axis = canvases.filter(({ r }) => r.left === candle.left).at(-2);
    const ctx = axis.c.getContext('2d');
    const img = ctx.getImageData(0, 0, axis.c.width, axis.c.height);
    const inked = (x, y) => img.data[(y * img.width + x) * 4 + 3] > 0;
    // A label cut at an edge leaves ink in the axis' first or last columns below the axis line and ticks.
    let cutAtEdge = false;
    for (let y = 5; y < img.height; y += 1) for (const x of [0, 1, img.width - 2, img.width - 1]) if (inked(x, y)) cutAtEdge = true;
    return { header, stage: box(stage), candleHeight: candle.height, panelWidth: box(panel).width, cutAtEdge };
  }, root);
}

function expectHeaderClear(geometry, what) {
  assert.ok(geometry, `${what}: no K-line panel`);
  const { header, stage } = geometry;
  for (const line of header) assert.ok(!line.overflowing, `${what}: ${line.sel} does not hold its content`);
  for (let i = 1; i < header.length; i += 1) {
    assert.ok(header[i].top >= header[i - 1].bottom - 0.5, `${what}: ${header[i].sel} overlaps ${header[i - 1].sel}`);
  }
  assert.ok(stage.top >= header.at(-1).bottom - 0.5, `${what}: the chart starts under ${header.at(-1).sel}`);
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

  // The dialogs with two-column rows at the window's default size: each opened as a user would, checked
  // for fit, shot in both themes and closed with Escape.
  const dialogs = [
    ['record fill', 'layout-record-fill', async () => {
      await page.getByRole('button', { name: '持仓', exact: true }).first().click();
      await page.getByRole('table', { name: '当前持仓明细' }).waitFor();
      await page.getByRole('button', { name: '记录成交' }).first().click();
    }],
    ['edit fill', 'layout-edit-fill', async () => {
      await page.getByText(/历史交易记录/).first().click();
      await page.getByRole('button', { name: /^编辑 .* 成交流水$/ }).first().click();
    }],
    // From the holding's context menu on the account page.
    ['calibrate holding', 'layout-calibrate', async () => {
      await page.getByText(/当前持仓/).first().click();
      await page.locator('[data-ctx="holding:SH.600000"]').first().click({ button: 'right' });
      await page.getByText('修改持仓股数 / 成本价…').click();
    }],
    // Its boards are two columns of switches.
    ['settings', 'layout-settings', () => page.getByRole('button', { name: /^系统设置/ }).first().click()],
  ];
  for (const [what, shot, open] of dialogs) {
    await open();
    await page.getByRole('dialog').waitFor();
    await page.waitForTimeout(400);
    await expectDialogFits(page, what);
    await stack.screenshots(shot);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
  }

  // A chart pane 460 px wide: its legend is a line above the chart and every tick label is whole.
  await page.evaluate(() => localStorage.setItem('strovant.kline_pane_width', '460'));
  await page.getByRole('button', { name: 'Chat', exact: true }).first().click();
  await page.getByRole('region', { name: 'K 线与区间套结构画布' }).locator('canvas').first().waitFor();
  await page.reload();
  await composer.waitFor();
  await page.waitForTimeout(1500);
  const narrow = await chartGeometry(page, '.sv-stock-workspace, body');
  assert.ok(narrow.panelWidth <= 470, `the K-line pane is ${narrow.panelWidth} px wide`);
  expectHeaderClear(narrow, 'stock chart 460 px');
  assert.ok(narrow.header.some((line) => line.sel === '.sv-kline-legend'), 'no legend line');
  assert.ok(!narrow.cutAtEdge, 'an x-axis label is cut at the edge of the 460 px chart');
  await stack.screenshots('layout-chart-460');

  // The window's minimum size: the selection screen's detail chart keeps its K-line pane at least half
  // of the chart, and nothing in its header overlaps, in both themes.
  await page.setViewportSize({ width: 1200, height: 660 });
  await page.getByRole('button', { name: '选股', exact: true }).first().click();
  await page.locator('.sv-sel-chart canvas').first().waitFor();
  await page.waitForTimeout(1500);
  for (const scheme of THEMES) {
    await setTheme(page, scheme);
    const detail = await chartGeometry(page, '.sv-sel-chart');
    expectHeaderClear(detail, `selection chart, ${scheme}`);
    assert.ok(detail.candleHeight >= detail.stage.height / 2, `${scheme}: the K-line pane is ${detail.candleHeight} of ${detail.stage.height} px`);
    assert.ok(!detail.cutAtEdge, `${scheme}: an x-axis label of the selection chart is cut at its edge`);
  }
  await setTheme(page, 'light');
  await stack.screenshots('layout-selection-1200x660');

  await stack.expectClean();
  await stack.quit();
});
