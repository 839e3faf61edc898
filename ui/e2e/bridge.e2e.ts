import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { openSession, type Session } from './browser';

describe('the page and the bridge', () => {
  let session: Session;
  beforeAll(async () => {
    session = await openSession();
  });
  afterAll(() => session?.close());

  it('loads under the content-security policy, reads the shell snapshot and lists the four events', async () => {
    const { page, errors } = session;
    await page.goto(inject('baseUrl') + '/');
    await expect.poll(() => page.getByTestId('snapshot').textContent()).toContain('"app_version": "0.1.3"');
    const events = page.getByTestId('events').locator('li');
    await expect.poll(() => events.count()).toBe(4);
    const texts = await events.allTextContents();
    expect(texts.map((text) => text.split(' ')[0])).toEqual([
      'strovant://state-changed',
      'strovant://ai-stream',
      'strovant://navigate',
      'strovant://update-status',
    ]);
    expect(texts[2]).toContain('"symbol":"600519"');
    expect(errors).toEqual([]);
  });
});
