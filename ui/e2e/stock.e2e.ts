import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { openSession, SHOTS, type Session } from './browser';

describe.each(['light', 'dark'] as const)('stock view end to end, %s theme', (theme) => {
  let session: Session;
  beforeAll(async () => {
    session = await openSession({ colorScheme: theme, width: 1280, height: 800 });
    await session.page.goto(`${inject('baseUrl')}/stock-sample.html?theme=${theme}`);
  });
  afterAll(() => session?.close());

  it('draws the chart, streams a reply, confirms its position card and shows the fill', async () => {
    const { page, errors } = session;
    await page.locator('[data-testid="kline-canvas"] canvas').first().waitFor();
    await page.getByRole('textbox', { name: '结构提问输入框' }).fill('现在能加仓吗？');
    await page.keyboard.press('Enter');
    await page.getByText('30m 二买成立').first().waitFor();
    const confirm = page.getByRole('button', { name: '确认 加仓' });
    await confirm.first().waitFor();
    // the streamed run gives way to the stored reply in the same place, with nothing in between
    await expect.poll(() => page.locator('.sv-ai-turn[data-streaming="true"]').count()).toBe(0);
    expect(await page.locator('.sv-ai-turn').count()).toBe(1);
    await page.getByRole('button', { name: '确认 加仓' }).click();
    await page.getByText('已确认入账').waitFor();
    const calls = await page.evaluate(() => (window as unknown as { __calls: Array<[string, unknown[]]> }).__calls.filter(([name]) => name === 'insertFill'));
    expect(calls).toHaveLength(1);
    expect(calls[0][1][0]).toMatchObject({ side: 'buy', shares: 100, price_scaled: 1234, trade_date: '2026-12-25' });
    expect(calls[0][1][1]).toMatchObject({ period: '30m', stop_price_scaled: 1180, stop_basis: 'centre_zg' });
    expect(calls[0][1][2]).toBe(77);
    await expect.poll(() => page.locator('.sv-fill-line').textContent()).toContain('买入成交 100 股 @ 12.34');
    await mkdir(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, `stock-view-${theme}.png`) });
    expect(errors).toEqual([]);
  });
});
