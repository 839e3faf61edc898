import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { openSession, SHOTS, type Session } from './browser';

describe.each(['light', 'dark'] as const)('K-line panel, %s theme', (theme) => {
  let session: Session;
  beforeAll(async () => {
    session = await openSession({ colorScheme: theme, width: 1100, height: 720 });
    await session.page.goto(`${inject('baseUrl')}/chart-sample.html?theme=${theme}`);
    await session.page.getByRole('region', { name: 'K 线与区间套结构画布' }).waitFor();
    await session.page.locator('[data-testid="kline-canvas"] canvas').first().waitFor();
  });
  afterAll(() => session?.close());

  it('draws candles, the structure overlay and the sub-panes, and is saved as a screenshot', async () => {
    const { page, errors } = session;
    await page.waitForTimeout(400);
    await expect.poll(() => page.locator('.sv-kline-sub-header').count()).toBe(2);
    expect(await page.locator('.sv-kline-readout').textContent()).toContain('600000.SH · 1d');
    expect(await page.locator('.sv-kline-nest-strip').textContent()).toContain('力度比 0.62');
    await mkdir(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, `chart-${theme}.png`) });
    expect(errors).toEqual([]);
  });

  it('opens the large chart with candles, structure and MACD', async () => {
    const { page, errors } = session;
    await page.getByRole('button', { name: '放大' }).click();
    await page.getByRole('dialog').waitFor();
    await page.locator('[data-testid="chart-modal-stage"] canvas').first().waitFor();
    await page.waitForTimeout(700);
    await page.screenshot({ path: join(SHOTS, `chart-modal-${theme}.png`) });
    await page.keyboard.press('Escape');
    expect(errors).toEqual([]);
  });
});

describe('K-line panel speed', () => {
  it('draws 5,000 bars with the structure and scrolls them (frame times in the log)', async () => {
    const session = await openSession({ width: 1280, height: 760 });
    try {
      const { page, errors } = session;
      const started = Date.now();
      await page.goto(`${inject('baseUrl')}/chart-sample.html?theme=light&bars=5000`);
      await page.locator('[data-testid="kline-canvas"] canvas').first().waitFor();
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const firstDraw = Date.now() - started;
      const box = await page.locator('[data-testid="kline-canvas"]').boundingBox();
      if (!box) throw new Error('no chart');
      await page.evaluate(() => {
        const w = window as unknown as { frames_: number[] };
        w.frames_ = [];
        let last = performance.now();
        const tick = (now: number) => {
          w.frames_.push(now - last);
          last = now;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      const y = box.y + box.height * 0.3;
      for (let round = 0; round < 3; round += 1) {
        await page.mouse.move(box.x + box.width * 0.2, y);
        await page.mouse.down();
        for (let step = 0; step < 40; step += 1) await page.mouse.move(box.x + box.width * (0.2 + step * 0.015), y);
        await page.mouse.up();
      }
      const frames = await page.evaluate(() => (window as unknown as { frames_: number[] }).frames_.slice(2));
      frames.sort((a, b) => a - b);
      const median = frames[Math.floor(frames.length / 2)];
      const p95 = frames[Math.floor(frames.length * 0.95)];
      console.log(`kline 5000 bars: first draw ${firstDraw} ms; scroll frames ${frames.length}, median ${median.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms`);
      expect(frames.length).toBeGreaterThan(0);
      expect(errors).toEqual([]);
    } finally {
      await session.close();
    }
  });
});
