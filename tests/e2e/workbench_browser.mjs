// End to end: the workbench reads the shell snapshot on load (a security added through the command
// shows in the watchlist after a reload), re-reads it on a state change (a second one shows without a
// reload), and a streamed reply from the gateway grows on screen frame by frame, then settles into the
// message the program stored.
import assert from 'node:assert/strict';
import { SH600000, SZ000001, askAndFollow, storedMessages, withProgram } from './harness.mjs';

const REPLY = '这是测试网关的回复。结构上，日线仍在中枢之上，请结合防守位观察。';
const QUESTION = '日线结构现在怎么看？';

// The gateway's pieces come 150 ms apart, several frames each even on a loaded machine.
await withProgram('workbench browser test', { gatewayArgs: ['--step-ms', '150'] }, async (stack) => {
  const { page } = stack;
  await stack.open();
  await page.getByText('盯盘', { exact: true }).first().waitFor();
  // A watched security is a button in the watchlist, wherever the watchlist is laid out. It is found by
  // its code: until the security list has been read the row shows the symbol in place of the name.
  const watched = (code) => page.getByRole('button', { name: new RegExp(code) }).first();

  // Loaded from the snapshot: the stock view opens on the watched security.
  await stack.call('add_watchlist', { symbol: SH600000 });
  await page.reload();
  await watched('600000').waitFor();
  await page.getByRole('textbox', { name: '结构提问输入框' }).waitFor();

  // Re-read on the state change the command announces.
  await stack.call('add_watchlist', { symbol: SZ000001 });
  await watched('000001').waitFor({ timeout: 30000 });

  // The reply grows frame by frame and settles; the program holds it.
  const seen = await askAndFollow(page, QUESTION, REPLY);
  console.log(`the reply showed in ${seen.length} steps`);
  assert.deepEqual(await storedMessages(stack, SH600000), [['user', QUESTION], ['assistant', REPLY]]);
  assert.equal(await page.locator('.sv-ai-turn').count(), 1);

  await stack.screenshots('workbench');
  await stack.expectClean();
  await stack.quit();
});
