import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { StockRow } from '../src/ipc';
import { stockRow } from '../src/test/rows';
import { openSession, SHOTS, type Session } from './browser';

const DATE = '2026-01-05';

const row = (code: string, exchange: 'SH' | 'SZ', name: string, extra: Partial<StockRow> = {}) =>
  stockRow(code, { symbol: { exchange, code }, name, last_scaled: 3_512, change_bps: -84, amount_cents: 0, memberships: ['watchlist'], ...extra });

const MOUTAI = row('600519', 'SH', '贵州茅台', {
  last_scaled: 168_000,
  change_bps: 125,
  floating_pnl_cents: 2_000_000,
  floating_pnl_bps: 633,
  memberships: ['watchlist', 'holding'],
  observed: true,
});
const PINGAN = row('601318', 'SH', '中国平安', {
  last_scaled: 5_268,
  change_bps: -212,
  floating_pnl_cents: -86_000,
  floating_pnl_bps: -318,
  memberships: ['holding'],
  highlight_active: true,
  unread: true,
  summary: '30m 顶背驰成立，跌破 52.10 中枢下沿',
});
const CMB = row('600036', 'SH', '招商银行', { observed: true, change_bps: 46, summary: '30m 二买到位，回踩不破 34.80' });
const WULIANGYE = row('000858', 'SZ', '五粮液', { last_scaled: 13_260 });

const PLAN = {
  symbol: CMB.symbol,
  primary_period: '30m',
  primary_signal: '2B',
  nest_period: '5m',
  trigger_price_scaled: 3_480,
  invalidation_price_scaled: 3_350,
  purpose: 'main_trend',
  entry_reason: '日线中枢上移，30m 二买待确认',
  target_condition: '',
  invalidation_reason: '',
  status: 'opportunity_hit',
  source_message_id: null,
  triggered_event_id: null,
  updated_at: `${DATE}T10:05:00`,
};

const SAVED = {
  id: 900,
  symbol: MOUTAI.symbol,
  trade_date: DATE,
  event_id: 3,
  trigger_summary: '5m 二卖',
  content: '自动复核：**5m 二卖**出现，30m 未破，先减 1/3 做T。',
  thinking_ms: 1_400,
  finish: 'completed',
  automatic: true,
  created_at: `${DATE}T09:48:00`,
};

async function setMonitorState(base: string, theme?: 'light' | 'dark') {
  const settings = { theme, webhook_url: null, auto_ai_review: true, desktop_notifications: false, enabled_boards: ['sh_main'] };
  const state = theme
    ? { shell: { settings, holdings: [MOUTAI, PINGAN], watchlist: [MOUTAI, CMB, WULIANGYE], all: [MOUTAI, PINGAN, CMB, WULIANGYE], entry_watch_plans: [PLAN] }, reviews: { '600519.SH': [SAVED] } }
    : {};
  await fetch(`${base}/__test/shell`, { method: 'POST', body: JSON.stringify(state) });
}

describe.each(['light', 'dark'] as const)('monitor screen over the bridge, %s theme', (theme) => {
  let session: Session;
  const base = inject('baseUrl');
  beforeAll(async () => {
    await setMonitorState(base, theme);
    await mkdir(SHOTS, { recursive: true });
    session = await openSession({ colorScheme: theme, width: 1440, height: 860 });
    session.page.setDefaultTimeout(8_000);
  });
  afterAll(async () => {
    await session?.close();
    await setMonitorState(base);
  });

  it('draws the held rows with the woken one counted, the saved review and a streamed review', async () => {
    const { page, errors } = session;
    await page.goto(`${base}/`);
    await expect.poll(() => page.locator('.sv-stock-name').textContent()).toBe('贵州茅台');
    await page.getByRole('button', { name: '盯盘', exact: true }).click();
    const monitor = page.getByRole('region', { name: 'Pellion盯盘工作区' });
    await monitor.waitFor();
    await page.getByRole('radio', { name: '已有持仓 (2·1)' }).waitFor();
    await page.getByRole('radio', { name: '准备买入 (1·1)' }).waitFor();
    // the workspace's security is the one selected, with its saved automatic review
    await expect.poll(() => page.locator('.sv-mon-card[data-selected="true"] strong').textContent()).toBe('贵州茅台');
    await page.getByText('自动 AI 复核 · 5m 二卖').waitFor();
    await page.getByRole('region', { name: '持仓明细与止损防线' }).waitFor();
    await expect.poll(() => page.locator('.sv-pane-right canvas').count()).toBeGreaterThan(0);

    await page.getByRole('button', { name: '重新复核' }).click();
    await page.getByText('Pellion复核 · 推演中…').waitFor();
    await page.getByText('守住 1,620 元硬防线').waitFor();
    // once ended the reply stays, each delta once, and the saved reviews are read again
    await page.getByText('历史复核记录 (1)').waitFor();
    expect(await page.getByText('Pellion复核 · 推演中…').count()).toBe(0);
    expect(await page.locator('.sv-mon-review').textContent()).toBe('Pellion复核持仓区间套与防线复核：30m 顶背驰未确认，守住 1,620 元硬防线，跌破减半。');

    await page.getByRole('button', { name: '仅看已唤醒' }).click();
    await expect.poll(() => page.locator('.sv-mon-card strong').allTextContents()).toEqual(['中国平安']);
    await page.getByText('已触发关键节点：30m 顶背驰成立，跌破 52.10 中枢下沿').waitFor();
    await page.getByRole('button', { name: '全部' }).click();
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(SHOTS, `monitor-holding-${theme}.png`) });
    expect(errors).toEqual([]);
  });

  it('draws the prepared row with its entry-watch plan and the rows not yet observed', async () => {
    const { page, errors } = session;
    await page.getByRole('radio', { name: '准备买入 (1·1)' }).click();
    await expect.poll(() => page.locator('.sv-mon-card[data-selected="true"] strong').textContent()).toBe('招商银行');
    await page.getByRole('region', { name: '入场机会卡与观察计划' }).waitFor();
    expect(await page.locator('.sv-mon-card[data-selected="true"]').getByText('机会到位').count()).toBe(1);
    await page.getByText('从自选加入观察 (1)').click();
    await page.getByRole('button', { name: '+ 开启观察' }).waitFor();
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(SHOTS, `monitor-watching-${theme}.png`) });
    expect(errors).toEqual([]);
  });
});
