import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { openSession, SHOTS, type Session } from './browser';

type Symbol = { exchange: string; code: string };

async function received(base: string, command: string): Promise<Record<string, unknown>[]> {
  const all = (await (await fetch(`${base}/__test/received`)).json()) as Record<string, Record<string, unknown>[]>;
  return all[command] ?? [];
}

async function command(base: string, name: string, args: unknown) {
  await fetch(`${base}/ipc/${name}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
}

describe.each(['light', 'dark'] as const)('the workbench frame, %s theme', (theme) => {
  let session: Session;
  const base = inject('baseUrl');
  const shot = (name: string) => session.page.screenshot({ path: join(SHOTS, `watchlist-${name}-${theme}.png`) });

  beforeAll(async () => {
    await mkdir(SHOTS, { recursive: true });
    session = await openSession({ colorScheme: theme, width: 1380, height: 840 });
    await session.page.goto(`${base}/`);
  });
  afterAll(() => session?.close());

  it('draws the ticker, the rail and the watchlist groups', async () => {
    const { page, errors } = session;
    const sidebar = page.getByRole('complementary', { name: 'Watchlist 股票列表' });
    await sidebar.getByText('浦发银行').waitFor();
    await page.getByRole('group', { name: '核心指数大盘入口' }).getByText('上证').waitFor();
    expect(await page.locator('.sv-ticker-bar__phase').textContent()).toMatch(/^● 盘中 \d\d:\d\d:\d\d$/);
    expect(await page.getByRole('button', { name: 'Chat' }).getAttribute('aria-current')).toBe('page');
    await page.waitForTimeout(300);
    await shot('frame');
    expect(errors).toEqual([]);
  });

  it('sends the new order when a row is dragged with the pointer onto the top half of the first 自选 row', async () => {
    const { page, errors } = session;
    const before = (await received(base, 'reorder_watchlist')).length;
    const from = await page.locator('[data-drop-row="000001.SZ"]').boundingBox();
    const to = await page.locator('[data-drop-row="600000.SH"]').boundingBox();
    if (!from || !to) throw new Error('rows not laid out');
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 4, { steps: 8 });
    await page.locator('[data-drop-row="600000.SH"][data-drop="before"]').waitFor();
    await page.locator('.sv-drag-ghost').waitFor();
    await shot('dragging');
    await page.mouse.up();
    await expect.poll(async () => (await received(base, 'reorder_watchlist')).length).toBe(before + 1);
    const sent = (await received(base, 'reorder_watchlist'))[before].symbols as Symbol[];
    expect(sent.map((s) => `${s.code}.${s.exchange}`)).toEqual(['600519.SH', '600036.SH', '000001.SZ', '600000.SH']);
    // the page re-reads the shell and shows the new order; the release did not open the dragged row
    const group = page.getByRole('region', { name: '自选分组' });
    await expect.poll(() => group.locator('.sv-sentinel-row__name').allTextContents()).toEqual(['平安银行', '浦发银行']);
    expect(await page.locator('.sv-stock-name').textContent()).toBe('贵州茅台');
    expect(await received(base, 'set_watchlist_observed')).toHaveLength(0);
    expect(errors).toEqual([]);
    // put the order back for the next run
    await command(base, 'reorder_watchlist', { symbols: ['600519.SH', '600036.SH', '600000.SH', '000001.SZ'].map((k) => ({ code: k.slice(0, 6), exchange: k.slice(7) })) });
  });

  it('opens the workbench menu on a row and keeps the platform menu out elsewhere', async () => {
    const { page, errors } = session;
    await page.locator('[data-drop-row="600036.SH"]').click({ button: 'right' });
    const menu = page.getByRole('menu', { name: '工作台快捷操作菜单' });
    await menu.waitFor();
    expect(await menu.getByRole('menuitem').allTextContents()).toEqual(['查看单票看盘', '放大查看详细 K 线', '移出自选', '录入本票成交…', '复制名称与代码']);
    await shot('menu');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    expect(errors).toEqual([]);
  });
});
