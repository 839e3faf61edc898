import { describe, expect, it } from 'vitest';
import type { AiRun } from '../ai/runStore';
import type { PositionActionDraft, StreamEntry } from '../ipc/types';
import { autoStop, autoStopEcho, confirmDisabled, confirmLabel, confirmRecords, estimateText, initialMode, initialShares, modeAfterHolding, type CardInputs } from './position';
import { followUpSuggestion, handoverKeys, previewTop, readDismissed, runStillShown, withDismissed, withoutDismissed } from './streamRules';

const symbol = { exchange: 'SH' as const, code: '600000' };
const draft = (action: PositionActionDraft['action'], shares: number | null = null): PositionActionDraft => ({ symbol, action, shares, price_scaled: 1000, stop_price_scaled: null });
const chain = [{ period: '30m' as const, auto_stop_scaled: 950, centre_zg_scaled: 950 }, { period: '5m' as const, auto_stop_scaled: 1100, centre_zg_scaled: null }];
const inputs = (part: Partial<CardInputs>): CardInputs => ({
  symbol, scale: 100, mode: 'add', priceText: '10.00', sharesText: '100', holding: { total_shares: 700, avail_shares: 700 }, stopMode: 'auto', stopPeriod: '30m', manualStopText: '', chain, ...part,
});

describe('position card', () => {
  it('starts in the mode of the draft and the holding, and follows the holding', () => {
    expect([initialMode(draft('clear'), null), initialMode(null, { total_shares: 1, avail_shares: 0 }), initialMode(draft('open'), null)]).toEqual(['reduce', 'add', 'open']);
    expect(modeAfterHolding('open', draft('reduce'), { total_shares: 100, avail_shares: 100 })).toBe('reduce');
    expect(modeAfterHolding('add', null, null)).toBe('open');
  });
  it('labels a clear of everything available "清仓" and a partial one "减仓"', () => {
    const holding = { total_shares: 700, avail_shares: 700 };
    expect(initialShares(symbol, 'reduce', draft('clear'), holding)).toBe(700);
    expect(confirmLabel('reduce', draft('clear'), '700', holding)).toBe('清仓');
    expect(confirmLabel('reduce', draft('clear'), '600', holding)).toBe('减仓');
  });
  it('disables a sell with 300 held and none available', () => {
    expect(confirmDisabled(inputs({ mode: 'reduce', holding: { total_shares: 300, avail_shares: 0 }, sharesText: '100' }))).toBe(true);
  });
  it.each([
    ['100 at 12.34', '12.34', '100', '预估 ¥1,234.00'],
    ['no price', '', '100', '预估 —'],
    ['no whole shares', '12.34', '1.5', '预估 —'],
  ])('estimates %s', (_, price, shares, text) => {
    expect(estimateText(price, shares, 100)).toBe(text);
  });
  it('uses an auto stop only below the price, naming a centre basis', () => {
    expect(autoStop(chain, '30m', 1000)).toEqual({ stop: 950, basis: 'centre_zg' });
    expect(autoStop(chain, '5m', 1000)).toEqual({ basis: null });
    expect(autoStopEcho('5m', undefined, 100)).toBe('5m 暂无下方结构锚点，可切级别或手动输入');
  });
  it('sends a buy with its plan, a buy with an unusable auto stop without one, and stamps the Beijing time', () => {
    const now = Date.parse('2026-12-25T06:31:02Z');
    expect(confirmRecords(inputs({}), '2026-12-25', now)).toEqual({
      ok: true,
      value: {
        fill: { id: 0, symbol, trade_date: '2026-12-25', side: 'buy', shares: 100, price_scaled: 1000, created_at: '2026-12-25T14:31:02' },
        plan: { symbol, period: '30m', stop_price_scaled: 950, stop_basis: 'centre_zg', target_price_scaled: null },
      },
    });
    expect(confirmRecords(inputs({ stopPeriod: '5m' }), '2026-12-25', now)).toMatchObject({ ok: true, value: { plan: null } });
    expect(confirmRecords(inputs({ stopMode: 'manual', manualStopText: '10.50' }), '2026-12-25', now)).toEqual({ ok: false, error: '多头止损价须低于买入成交价' });
  });
});

describe('stream rules', () => {
  it('keep the newest 200 dismissals, so the 201st restores the first card', () => {
    let list: number[] = [];
    for (let id = 1; id <= 201; id += 1) list = withDismissed(list, id);
    expect(list).toHaveLength(200);
    expect(list.includes(1)).toBe(false);
    expect(withDismissed([1, 2], 1)).toEqual([2, 1]);
    expect(withoutDismissed([1, 2], 1)).toEqual([2]);
  });
  it.each([
    ['not an array', '{"a":1}'],
    ['a non-number', '[1,"2"]'],
    ['unreadable text', '['],
  ])('read nothing from %s', (_, text) => {
    expect(readDismissed({ getItem: () => text })).toEqual([]);
  });
  it.each([
    ['beside the tick', 100, 0, 400, 88],
    ['not above 4 px', 5, 0, 400, 4],
    ['not below the rail height less 86 px', 390, 0, 400, 314],
    ['at 4 px in a short rail', 50, 0, 60, 4],
    ['at 8 px without a rail', 50, 0, undefined, 8],
  ])('place the preview %s', (_, tick, rail, height, top) => {
    expect(previewTop(tick, rail, height)).toBe(top);
  });

  const chat = (id: number, role: 'user' | 'assistant', content: string): StreamEntry => ({ id, kind: 'chat', occurred_at: '', message: { id, role, content } as StreamEntry['message'] });
  const run = (settling: boolean, text = 'answer'): AiRun => ({ requestId: 'r1', settling, text }) as AiRun;
  it.each([
    ['a live run', run(false), [chat(1, 'user', 'q')], null, true],
    ['a settled run before its stored message', run(true), [chat(1, 'user', 'q')], { requestId: 'r1', lastId: 1 }, true],
    ['a settled run once a new assistant message is stored', run(true), [chat(1, 'user', 'q'), chat(2, 'assistant', 'answer')], { requestId: 'r1', lastId: 1 }, false],
    ['a settled run matched by text when nothing was remembered', run(true), [chat(2, 'assistant', 'answer')], null, false],
  ])('show %s: %s', (_, r, entries, remembered, shown) => {
    expect(runStillShown(r, entries, remembered)).toBe(shown);
  });
  it.each([
    ['the first question and reply after the last entry of the live run', [chat(1, 'assistant', 'old'), chat(4, 'user', 'q'), chat(5, 'assistant', 'a'), chat(6, 'assistant', 'b')], { requestId: 'r1', lastId: 1 }, [[4, 'run-prompt:r1'], [5, 'run-reply:r1']]],
    ['every entry of a day that had none', [chat(4, 'user', 'q'), chat(5, 'assistant', 'a')], { requestId: 'r1', lastId: null }, [[4, 'run-prompt:r1'], [5, 'run-reply:r1']]],
    ['nothing when that entry is gone (another day)', [chat(8, 'user', 'q'), chat(9, 'assistant', 'a')], { requestId: 'r1', lastId: 1 }, []],
    ['nothing without a run', [chat(4, 'user', 'q')], null, []],
  ] as const)('hand the run\'s places over to %s', (_, entries, remembered, keys) => {
    expect(handoverKeys(entries, remembered)).toEqual(keys);
  });
  it('suggest the first follow-up of the last reply on the latest day only', () => {
    const entries = [chat(2, 'assistant', '好的\n<strovant_followups>{"questions":["下一步怎么做？"]}</strovant_followups>')];
    expect(followUpSuggestion(entries, false, true)).toBe('下一步怎么做？');
    expect(followUpSuggestion(entries, false, false)).toBeUndefined();
    expect(followUpSuggestion(entries, true, true)).toBeUndefined();
  });
});
