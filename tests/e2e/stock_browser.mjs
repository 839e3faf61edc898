// End to end: a security opened in the stock view draws its chart with the structure overlay; a
// question's reply streams and carries a proposed position action, whose card, once confirmed, books
// the fill through "insert_fill": the program lists it and the day's stream shows it.
import assert from 'node:assert/strict';
import { SH600000, askAndFollow, storedMessages, withProgram } from './harness.mjs';

const QUESTION = '现在可以开仓吗？';
const REPLY = '日线回踩中枢上沿未破，30m 出现二买，可小仓位开仓，止损放在中枢下沿。';

await withProgram('stock browser test', { gatewayArgs: ['--chat', 'position-action', '--step-ms', '150'] }, async (stack) => {
  const { page } = stack;
  await stack.open();
  await stack.call('add_watchlist', { symbol: SH600000 });
  await page.reload();
  await page.getByRole('button', { name: /600000/ }).first().click();

  // The chart on the daily period, whose two years of bars carry strokes and centres: candles on the
  // canvas, the resting readout of the security and period, no loading notice left.
  const chart = page.getByRole('region', { name: 'K 线与区间套结构画布' });
  await chart.locator('[data-testid="kline-canvas"] canvas').first().waitFor();
  await chart.getByRole('group', { name: '切换周期' }).getByRole('button', { name: '1d', exact: true }).click();
  await chart.locator('.sv-kline-readout').getByText(/ · 1d/).waitFor();
  await page.getByText('正在加载 K 线与缠论结构…').waitFor({ state: 'detached' });
  // What the overlay draws comes with the chart's payload.
  const payload = await stack.call('chart_payload', { symbol: SH600000, period: '1d' });
  assert.ok(payload.strokes.length > 0 && payload.centres.length > 0,
    `no structure to draw: ${payload.strokes.length} strokes, ${payload.centres.length} centres`);
  await stack.screenshots('stock-chart');

  // The reply streams, settles, and its stored message carries the card.
  await askAndFollow(page, QUESTION, REPLY);
  assert.deepEqual(await storedMessages(stack, SH600000), [['user', QUESTION], ['assistant', REPLY]]);
  const card = page.getByRole('region', { name: /^开仓 · / });
  await card.waitFor();
  await stack.screenshots('stock-card');

  // Confirmed: one buy of 100 at 7.20 in the ledger, shown in the stream and on the card.
  await card.getByRole('button', { name: '确认 开仓' }).click();
  await page.getByRole('region', { name: '仓位记录已确认' }).waitFor();
  const { fills } = await stack.call('account_page_snapshot', { month: null });
  assert.equal(fills.length, 1, JSON.stringify(fills));
  assert.deepEqual({ symbol: fills[0].symbol, side: fills[0].side, shares: fills[0].shares, price: fills[0].price_scaled },
    { symbol: SH600000, side: 'buy', shares: 100, price: 720 });
  await page.locator('.sv-fill-line').getByText('100 股 @ 7.20').waitFor();
  await stack.screenshots('stock-fill');

  // The fill is linked to the message that proposed it: after a reload the card still reads confirmed.
  const stored = await stack.call('stock_stream_snapshot', { symbol: SH600000, tradeDate: null });
  const proposal = stored.entries.find((e) => e.message?.position_action);
  assert.deepEqual(proposal?.message.confirmed_fill, { fill_id: fills[0].id, side: 'buy', shares: 100, price_scaled: 720 });
  await page.reload();
  await page.getByRole('region', { name: '仓位记录已确认' }).waitFor();

  await stack.expectClean();
  await stack.quit();
});
