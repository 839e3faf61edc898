import { afterAll, beforeAll, describe, inject, it } from 'vitest';
import { openSession, type Session } from './browser';

// Rendering a long streamed reply: 20,000 characters of mixed Markdown arriving as one delta per frame.
// Reports the page's frame intervals from the question until a second after the reply has settled into
// the stored message (a frame that took long to render shows as a long interval), the worst frame and
// when it fell relative to that settle, and the time until the stored message is on screen.

function replyOf(length: number): string {
  const paragraph = '贵州茅台今日**缩量**整理，关注 1,680 元一线支撑；若跌破则转入防守，`止损` 设在中枢下沿。\n\n';
  const table = '| 周期 | 结构 | 幅度 |\n| --- | --- | ---: |\n| 30m | 上涨线段 | +2.4% |\n| 5m | 盘整中枢 | -0.6% |\n\n';
  const list = '- 观察量能是否回暖\n- 关注北向资金流向\n- 留意板块轮动节奏\n\n';
  let text = '';
  for (let i = 0; text.length < length; i += 1) text += i % 5 === 4 ? table : i % 3 === 2 ? list : paragraph;
  return text.slice(0, length);
}

describe('streamed reply rendering', () => {
  let session: Session;
  const base = inject('baseUrl');
  beforeAll(async () => {
    session = await openSession({ width: 1380, height: 840 });
  });
  afterAll(() => session?.close());

  it('20,000 characters at one delta per frame', async () => {
    const { page } = session;
    const text = replyOf(20_000);
    const deltaSize = 20;
    await fetch(`${base}/__test/reply`, { method: 'POST', body: JSON.stringify({ text, deltaSize, deltaEveryMs: 16 }) });
    await page.goto(base + '/');
    await page.locator('.sv-stock-name').waitFor();
    await page.evaluate(() => {
      const w = window as unknown as { __frames: Array<[number, number]>; __settledAt: number | null; __stop: boolean };
      w.__frames = [];
      w.__settledAt = null;
      w.__stop = false;
      let last = performance.now();
      const tick = (now: number) => {
        w.__frames.push([now, now - last]);
        last = now;
        if (w.__settledAt === null && document.querySelector('.sv-ai-turn[data-streaming="false"]')) w.__settledAt = now;
        if (!w.__stop) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const started = Date.now();
    await page.getByLabel('结构提问输入框').fill('长回复');
    await page.getByRole('button', { name: '发送提问' }).click();
    await page.locator('.sv-ai-turn[data-streaming="false"]').waitFor({ timeout: 100_000 });
    const elapsed = Date.now() - started;
    await page.waitForTimeout(1000);
    const { frames, settledAt } = await page.evaluate(() => {
      const w = window as unknown as { __frames: Array<[number, number]>; __settledAt: number | null; __stop: boolean };
      w.__stop = true;
      return { frames: w.__frames.slice(1), settledAt: w.__settledAt ?? Number.NaN };
    });
    const intervals = frames.map(([, interval]) => interval);
    const sorted = [...intervals].sort((a, b) => a - b);
    const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    const mean = intervals.reduce((sum, f) => sum + f, 0) / intervals.length;
    const [worstAt, worst] = frames.reduce((w, f) => (f[1] > w[1] ? f : w));
    // frames that overlap the half second either side of the settle
    const settleFrames = frames.filter(([now, interval]) => now >= settledAt - 500 && now - interval <= settledAt + 500).map(([, interval]) => interval);
    console.log(
      `reply stream: ${text.length} chars in ${Math.ceil(text.length / deltaSize)} deltas; ${frames.length} frames, stored message after ${elapsed} ms; ` +
        `frame interval mean ${mean.toFixed(1)} ms, p50 ${at(0.5).toFixed(1)}, p95 ${at(0.95).toFixed(1)}, p99 ${at(0.99).toFixed(1)}, ` +
        `worst ${worst.toFixed(1)} ms ending ${(worstAt - settledAt).toFixed(0)} ms from the settle; worst within 500 ms of the settle ${Math.max(...settleFrames).toFixed(1)} ms`,
    );
  });
});
