// End to end: one walk through every screen a user opens (the workbench, monitor, selection, account
// and settings) on a workstation with a watched security and a holding, each one screenshot in the
// light and the dark theme, with no console error or content-security violation on the way.
//
// The walk goes by what a user sees: the navigation by its names, the screens by their own regions
// where they have one, settings by its button. Layout is left free.
import { SH600000, withProgram } from './harness.mjs';

await withProgram('screens browser test', { viewport: { width: 1320, height: 860 } }, async (stack) => {
  const { page } = stack;
  await stack.open();
  await stack.call('add_watchlist', { symbol: SH600000 });
  await stack.call('insert_fill', {
    fill: { id: 0, symbol: SH600000, trade_date: '2026-03-02', side: 'buy', shares: 1000, price_scaled: 720, created_at: '2026-03-02T09:45:00' },
    plan: { symbol: SH600000, period: '30m', stop_price_scaled: 680, stop_basis: 'manual', target_price_scaled: null },
    sourceMessageId: null,
  });
  await page.reload();

  const composer = page.getByRole('textbox', { name: '结构提问输入框' });
  const nav = (name) => page.getByRole('button', { name, exact: true }).or(page.getByRole('link', { name, exact: true })).first();
  // A screen has settled when nothing says it is still loading and a frame or two has passed.
  const settled = async () => {
    await page.getByText(/正在加载/).first().waitFor({ state: 'detached' }).catch(() => null);
    await page.waitForTimeout(300);
  };

  // The workbench, on the watched security.
  await composer.waitFor();
  await page.getByRole('region', { name: 'K 线与区间套结构画布' }).locator('canvas').first().waitFor();
  await settled();
  await stack.screenshots('walk-workbench');

  // Monitor, selection and account: each replaces the stock view and shows its own content (the
  // monitor lists the holding).
  const screens = [
    { nav: '盯盘', shot: 'walk-monitor', landmark: page.getByLabel('盯盘标的列表').getByText(/600000/).first() },
    { nav: '选股', shot: 'walk-selection', landmark: page.getByRole('region', { name: '多级别共振选股工作区' }) },
    { nav: '持仓', shot: 'walk-account', landmark: page.getByRole('table', { name: '当前持仓明细' }) },
  ];
  for (const screen of screens) {
    await nav(screen.nav).click();
    await composer.waitFor({ state: 'detached' });
    await screen.landmark.waitFor();
    await settled();
    await stack.screenshots(screen.shot);
  }
  // The holding booked above is on the account screen.
  await page.getByRole('table', { name: '当前持仓明细' }).getByText(/600000/).first().waitFor();

  // Settings, from its button, closed again with Escape.
  await page.getByRole('button', { name: /^系统设置/ }).first().click();
  const dialog = page.getByRole('dialog', { name: '系统设置' });
  await dialog.waitFor();
  await settled();
  await stack.screenshots('walk-settings');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  await stack.expectClean();
  await stack.quit();
});
