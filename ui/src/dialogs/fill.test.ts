import { describe, expect, it } from 'vitest';
import { turnoverCents } from '../lib/format';
import type { Symbol } from '../lib/symbol';
import {
  buildCandidates, calibrationRow, checkFillShares, editedFill, fillOptions, instrumentOf, overlaySearch, recordFill, recordPresets, resolveFillSecurity,
  type FillCandidate, type HoldingLike,
} from './fill';

const SH = (code: string): Symbol => ({ exchange: 'SH', code });
const star = SH('688001');
const main = SH('600000');
const holding = (symbol: Symbol, avail: number, total = 300): HoldingLike => ({ symbol, name: '持仓股', total_shares: total, avail_shares: avail, average_buy_price_scaled: 1000, last_price_scaled: 1234 });

describe('candidates', () => {
  it('take the first source that names a key: holdings, stock rows, stream, history, the initial security', () => {
    const map = buildCandidates({
      holdings: [holding(main, 0)],
      stockRows: [{ symbol: main, name: '行', last_scaled: 1 }, { symbol: star, name: '科创', last_scaled: 2222 }],
      stream: { instrument: { ...instrumentOf(SH('000001'), '上证指数'), kind: 'index' }, last_scaled: 3 },
      searchHistory: [instrumentOf(SH('601318'), '中国平安')],
      initial: { symbol: SH('600036'), name: '招商银行' },
    });
    expect([...map.entries()].map(([key, c]) => [key, c.instrument.name, c.reference])).toEqual([
      ['600000.SH', '持仓股', 1234],
      ['688001.SH', '科创', 2222],
      ['601318.SH', '中国平安', undefined],
      ['600036.SH', '招商银行', undefined],
    ]);
  });
  it('let a search result replace the instrument but keep the reference price', () => {
    const map = buildCandidates({ holdings: [holding(main, 0)] });
    expect(overlaySearch(map, [instrumentOf(main, '浦发银行')]).get('600000.SH')).toEqual({ instrument: instrumentOf(main, '浦发银行'), reference: 1234 });
  });
  it('list results first, then matching candidates, without repeats', () => {
    const map = buildCandidates({ stockRows: [{ symbol: main, name: '浦发银行' }, { symbol: star, name: '科创' }] });
    expect(fillOptions('', [instrumentOf(star, '科创')], map).map((i) => i.symbol.code)).toEqual(['688001', '600000']);
    expect(fillOptions('浦发', [], map).map((i) => i.symbol.code)).toEqual(['600000']);
  });
  it('resolve typed text without a choice, naming an unknown security by its code', () => {
    const found = resolveFillSecurity(null, '600000', new Map());
    expect(found?.instrument).toMatchObject({ symbol: main, name: '600000', price_scale: 100 });
  });
});

describe('presets', () => {
  it.each([
    ['a STAR holding', { instrument: instrumentOf(star, '科创'), reference: 4567 }, star, { sharesText: '200', priceText: '45.67' }],
    ['the account page', undefined, undefined, { sharesText: '100', priceText: '' }],
  ])('from %s', (_, candidate, symbol, want) => {
    expect(recordPresets(candidate as FillCandidate | undefined, symbol)).toEqual(want);
  });
});

describe('share checks', () => {
  const sec = (symbol: Symbol): FillCandidate => ({ instrument: instrumentOf(symbol, 'x'), reference: undefined });
  it.each([
    ['a same-day sell with nothing available', sec(main), 'sell', '100', '2026-12-25', holding(main, 0), { valid: false, error: 'T+1 今日锁仓，当前可卖 0 股' }],
    ['a back-dated sell of the same holding', sec(main), 'sell', '100', '2026-12-24', holding(main, 0), { valid: true }],
    ['a sell of a security not held', sec(main), 'sell', '100', '2026-12-25', undefined, { valid: true }],
    ['a sell of no whole number', sec(main), 'sell', '1.5', '2026-12-25', undefined, { valid: false, error: '请输入正整数卖出股数' }],
    ['150 main-board shares bought', sec(main), 'buy', '150', '2026-12-25', undefined, { valid: false, error: '买入股数须按 100 股步进递增' }],
    ['201 STAR shares bought', sec(star), 'buy', '201', '2026-12-25', undefined, { valid: true }],
    ['no security and a whole number', undefined, 'buy', '7', '2026-12-25', undefined, { valid: true }],
  ] as const)('%s', (_, security, side, shares, date, held, want) => {
    expect(checkFillShares(security, side, shares, date, '2026-12-25', held)).toEqual(want);
  });
});

describe('records', () => {
  const sec: FillCandidate = { instrument: instrumentOf(SH('510300'), '沪深300ETF'), reference: undefined };
  it('preview an ETF turnover of 1,000 × 1.234 as 123,400 cents', () => {
    expect(turnoverCents('1.234', '1000', 1000)).toBe(123_400);
    expect(turnoverCents('0', '1000', 1000)).toBeUndefined();
  });
  it('stamp a new fill at 14:30:00 of its trade date', () => {
    expect(recordFill({ security: sec, tradeDate: ' 2026-12-25 ', side: 'buy', priceText: '1.234', sharesText: '1000', check: { valid: true } })).toEqual({
      ok: true,
      value: { id: 0, symbol: SH('510300'), trade_date: '2026-12-25', side: 'buy', shares: 1000, price_scaled: 1234, created_at: '2026-12-25T14:30:00' },
    });
  });
  it.each([
    ['no security', { security: undefined }, '请搜索并选择股票或场内 ETF（支持代码、简称或拼音）'],
    ['a bad date', { tradeDate: '2026-1-5' }, '请选择有效的交易日期'],
    ['no price', { priceText: '' }, '请输入有效的成交均价'],
    ['a failed check without text', { check: { valid: false } }, '请检查成交股数'],
  ])('refuse %s', (_, change, error) => {
    const base = { security: sec, tradeDate: '2026-12-25', side: 'buy' as const, priceText: '1.234', sharesText: '1000', check: { valid: true } };
    expect(recordFill({ ...base, ...change })).toEqual({ ok: false, error });
  });
  it('keep the creation time of an edited fill', () => {
    const fill = { id: 9, symbol: main, trade_date: '2026-12-01', side: 'buy' as const, shares: 100, price_scaled: 1000, created_at: '2026-12-01T10:01:02' };
    expect(editedFill(fill, 100, '2026-12-02', 'sell', '50', '10.5')).toEqual({ ok: true, value: { ...fill, trade_date: '2026-12-02', side: 'sell', shares: 50, price_scaled: 1050 } });
    expect(editedFill(fill, 100, '2026-12-02', 'sell', '0', '10.5')).toEqual({ ok: false, error: '成交股数须为正整数' });
  });
  it('calibrate a holding to 1,000 shares at 10.50 with a total cost of 1,050,000 cents', () => {
    expect(turnoverCents('10.50', '1000', 100)).toBe(1_050_000);
    expect(calibrationRow(holding(main, 0), '1000', '10.50', '2026-12-25')).toEqual({ ok: true, value: { symbol: main, shares: 1000, cost_price_scaled: 1050, trade_date: '2026-12-25' } });
    expect(calibrationRow(holding(main, 0), '1000', '0', '2026-12-25')).toEqual({ ok: false, error: '请输入有效的参考成本价' });
  });
});
