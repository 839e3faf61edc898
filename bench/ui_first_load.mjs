// The page's first load against the real program: bytes transferred (headers and bodies, the browser
// cache off) and the time from the start of navigation to the first frame with the workbench drawn (the
// stock view's composer and its K-line canvas on screen), for one watched security; also the first frame
// with the workbench's frame (the watchlist) drawn, which does not wait for the stock's data. Medians of
// several loads in headless Chromium.
//
//   node bench/ui_first_load.mjs <strovant> <strovant_fake_vendor> <strovant_fake_gateway> <scratch dir> [loads]
import { withProgram, SH600000 } from '../tests/e2e/harness.mjs';

const LOADS = Number(process.argv[6] ?? 7);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Runs in the page before its scripts: notes the first frame in which the workbench is drawn.
function watchFirstDraw() {
  const tick = () => {
    if (window.__frameDrawnMs === undefined && document.querySelector('.sv-watchlist')) window.__frameDrawnMs = performance.now();
    if (document.querySelector('textarea[aria-label="结构提问输入框"]') && document.querySelector('.sv-kline canvas, canvas')) {
      window.__firstDrawnMs = performance.now();
    } else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

await withProgram('first-load benchmark', { viewport: { width: 1380, height: 840 } }, async (stack) => {
  const { page } = stack;
  await stack.open();
  await stack.call('add_watchlist', { symbol: SH600000 });
  await page.context().addInitScript(watchFirstDraw);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  const runs = [];
  for (let i = 0; i < LOADS; i += 1) {
    let bytes = 0;
    const files = [];
    const onFinished = (e) => {
      bytes += e.encodedDataLength;
    };
    const onResponse = (e) => files.push(new URL(e.response.url).pathname);
    cdp.on('Network.loadingFinished', onFinished);
    cdp.on('Network.responseReceived', onResponse);
    await page.reload();
    await page.waitForFunction(() => window.__firstDrawnMs !== undefined, null, { timeout: 30000 });
    const [drawnMs, frameMs] = await page.evaluate(() => [window.__firstDrawnMs, window.__frameDrawnMs]);
    // Let whatever the first frame set going finish before the bytes are counted (the event stream
    // never ends, so the network never idles).
    await page.waitForTimeout(2000);
    cdp.off('Network.loadingFinished', onFinished);
    cdp.off('Network.responseReceived', onResponse);
    const assets = files.filter((f) => !f.startsWith('/ipc/') && f !== '/events');
    runs.push({ bytes, drawnMs, frameMs, assets });
  }
  console.log(`assets fetched: ${runs[0].assets.join(' ')}`);
  console.log(`transferred bytes (median of ${LOADS}): ${median(runs.map((r) => r.bytes))}`);
  console.log(`each load: ${runs.map((r) => r.bytes).join(', ')}`);
  console.log(`first drawn workbench, ms (median of ${LOADS}): ${median(runs.map((r) => r.drawnMs)).toFixed(1)}`);
  console.log(`all: ${runs.map((r) => r.drawnMs.toFixed(1)).join(', ')}`);
  console.log(`first drawn frame (watchlist on screen, before the stock's data), ms (median): ${median(runs.map((r) => r.frameMs)).toFixed(1)}`);
  await stack.quit();
});
