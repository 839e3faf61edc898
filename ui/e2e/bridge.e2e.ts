import { mkdir } from 'node:fs/promises';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { openSession, type Session } from './browser';

const SHOTS = process.env.STROVANT_SHOTS ?? '/tmp/strovant-shots';

async function calls(base: string): Promise<Record<string, number>> {
  return (await fetch(`${base}/__test/calls`)).json() as Promise<Record<string, number>>;
}

async function emit(base: string, name: string, data: unknown) {
  await fetch(`${base}/__test/emit`, { method: 'POST', body: JSON.stringify({ name, data }) });
}

describe('the workbench over the bridge', () => {
  let session: Session;
  const base = inject('baseUrl');
  beforeAll(async () => {
    await mkdir(SHOTS, { recursive: true });
    session = await openSession({ width: 1380, height: 840 });
  });
  afterAll(() => session?.close());

  it('loads the shell snapshot under the content-security policy and opens the watched stock', async () => {
    const { page, errors } = session;
    await page.goto(base + '/');
    await expect.poll(() => page.locator('.sv-stock-name').textContent()).toBe('贵州茅台');
    expect(await page.locator('.sv-stock-code').textContent()).toBe('600519.SH');
    expect(await page.locator('.sv-stock-quote__change').textContent()).toBe('+1.25%');
    const counts = await calls(base);
    expect(counts.shell_snapshot).toBeGreaterThanOrEqual(1);
    expect(counts.stock_stream_snapshot).toBeGreaterThanOrEqual(1);
    await page.screenshot({ path: `${SHOTS}/workbench.png` });
    expect(errors).toEqual([]);
  });

  it('draws the held stock with its stream, composer and daily chart', async () => {
    const { page, errors } = session;
    await expect.poll(() => page.locator('.sv-island-chart canvas').count()).toBeGreaterThan(0);
    await expect.poll(() => page.getByLabel('结构提问输入框').count()).toBe(1);
    expect(await page.locator('.sv-island-chart').textContent()).not.toContain('K 线面板载入中');
    const counts = await calls(base);
    expect(counts.chart_payload).toBeGreaterThanOrEqual(1);
    await page.waitForTimeout(300);
    await page.screenshot({ path: `${SHOTS}/workbench-held.png` });
    expect(errors).toEqual([]);
  });

  it('re-reads the shell and the stream when the back end reports a state change', async () => {
    const { page } = session;
    const before = await calls(base);
    await emit(base, 'strovant://state-changed', 'personal');
    await expect.poll(async () => (await calls(base)).shell_snapshot).toBe(before.shell_snapshot + 1);
    await expect.poll(async () => (await calls(base)).stock_stream_snapshot).toBe(before.stock_stream_snapshot + 1);
    expect(await page.locator('.sv-stock-name').textContent()).toBe('贵州茅台');
  });

  it('streams a reply progressively and settles it into the stored message', async () => {
    const { page, errors } = session;
    await page.getByLabel('结构提问输入框').fill('今天怎么看？');
    await page.getByRole('button', { name: '发送提问' }).click();
    const live = page.locator('.sv-ai-turn[data-streaming="true"]');
    await expect.poll(() => live.count()).toBe(1);
    const seen = new Set<number>();
    for (let i = 0; i < 40 && (await live.count()) > 0; i += 1) {
      const text = (await live.textContent({ timeout: 100 }).catch(() => '')) ?? '';
      seen.add(text.length);
      await page.waitForTimeout(40);
    }
    expect(seen.size).toBeGreaterThan(2);
    const settled = page.locator('.sv-ai-turn[data-streaming="false"]');
    await expect.poll(() => settled.count()).toBe(1);
    await expect.poll(() => live.count()).toBe(0);
    expect(await settled.locator('strong').textContent()).toBe('缩量');
    expect(await settled.locator('td.is-num').allTextContents()).toEqual(['+1.25%', '3.2 亿']);
    expect(await page.locator('.sv-user-msg').allTextContents()).toEqual(['今天怎么看？']);
    await page.screenshot({ path: `${SHOTS}/reply.png` });
    expect(errors).toEqual([]);
  });
});
