import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { openSession, SHOTS, type Session } from './browser';

async function calls(base: string): Promise<Record<string, number>> {
  return (await fetch(`${base}/__test/calls`)).json() as Promise<Record<string, number>>;
}

describe.each(['light', 'dark'] as const)('trend projection over the bridge, %s theme', (theme) => {
  let session: Session;
  const base = inject('baseUrl');
  beforeAll(async () => {
    await fetch(`${base}/__test/forget-projection`, { method: 'POST' });
    session = await openSession({ colorScheme: theme, width: 1380, height: 900 });
    await session.page.goto(`${base}/`);
  });
  afterAll(() => session?.close());

  it('starts one projection by itself, follows it and draws its paths with the axis rows kept apart', async () => {
    const { page, errors } = session;
    await expect.poll(() => page.locator('.sv-island-chart canvas').count()).toBeGreaterThan(0);
    const before = await calls(base);
    await page.locator('.sv-island-chart').getByRole('button', { name: '走势推演' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('img', { name: '30m 缠论线段结构演化示意' }).waitFor();
    const after = await calls(base);
    expect((after.start_trend_projection ?? 0) - (before.start_trend_projection ?? 0)).toBe(1);
    await expect(dialog.getByText('主周期 30m · 次级 5m').count()).resolves.toBe(1);
    await expect(dialog.getByRole('tablist', { name: '演化作战卡' }).getByRole('tab').count()).resolves.toBe(3);

    const rows = await dialog.locator('.sv-proj-axis-row').evaluateAll((elements) =>
      elements.map((element) => ({ y: Number(element.getAttribute('data-y')), connector: element.querySelector('.sv-proj-connector') !== null })),
    );
    const ys = rows.map((row) => row.y).sort((a, b) => a - b);
    expect(ys).toHaveLength(5);
    for (let i = 1; i < ys.length; i += 1) expect(ys[i] - ys[i - 1]).toBeGreaterThanOrEqual(26.99);
    expect(rows.some((row) => row.connector)).toBe(true);

    // the projection turn stays out of the chat
    expect(await page.locator('.sv-user-msg', { hasText: '[走势推演]' }).count()).toBe(0);
    await page.waitForTimeout(700); // the selected path's drawing animation
    await mkdir(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, `projection-${theme}.png`) });
    expect(errors).toEqual([]);
  });

  it('selects another path from its card and opens again without a second start', async () => {
    const { page, errors } = session;
    const dialog = page.getByRole('dialog');
    const cards = dialog.getByRole('tablist', { name: '演化作战卡' }).getByRole('tab');
    await cards.nth(1).click();
    await expect(dialog.getByRole('tab', { name: '切换到推演路径：中枢震荡' }).getAttribute('aria-selected')).resolves.toBe('true');
    await dialog.getByRole('button', { name: 'Pellion拆解' }).click();
    await dialog.getByRole('heading', { name: '结构拆解' }).waitFor();
    const before = await calls(base);
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
    await page.locator('.sv-island-chart').getByRole('button', { name: '走势推演' }).click();
    await page.getByRole('dialog').getByRole('img', { name: '30m 缠论线段结构演化示意' }).waitFor();
    await page.getByRole('dialog').getByRole('button', { name: '重新推演' }).waitFor();
    const after = await calls(base);
    expect(after.start_trend_projection ?? 0).toBe(before.start_trend_projection ?? 0);
    await page.getByRole('dialog').getByRole('tablist', { name: '演化作战卡' }).getByRole('tab').first().click();
    await page.getByRole('dialog').locator('.sv-proj-focus__pill').getByText('回踩中枢中轴不破').waitFor();
    await page.waitForTimeout(700);
    await page.screenshot({ path: join(SHOTS, `projection-focus-${theme}.png`) });
    expect(errors).toEqual([]);
  });
});
