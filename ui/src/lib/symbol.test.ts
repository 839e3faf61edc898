import { describe, expect, it } from 'vitest';
import {
  boardOf,
  checkTradeShares,
  CORE_INDEX_SYMBOLS,
  halfPositionShares,
  instrumentKindOf,
  parseSymbolText,
  priceScaleOf,
  resolveSymbolInput,
  sameSymbol,
  symbolKey,
  tradeUnitRulesOf,
  type Symbol,
  type TradeAction,
} from './symbol';

const sh = (code: string): Symbol => ({ exchange: 'SH', code });
const sz = (code: string): Symbol => ({ exchange: 'SZ', code });

describe('symbol texts', () => {
  it.each(['sh600000', 'SH600000', '600000.SH', '600000.sh', '  600000.SH  ', ' sh600000\t'])('%j is 600000.SH', (text) =>
    expect(parseSymbolText(text)).toEqual(sh('600000')),
  );

  it.each(['600000.BJ', '60000.SH', 'sh6000000', '600000', '', '399005.SZ', '900901.SH', '６００００0.SH'])(
    'parseSymbolText refuses %j',
    (text) => expect(parseSymbolText(text)).toBeUndefined(),
  );

  it('accepts the core indices and nothing else of the index codes', () => {
    expect(CORE_INDEX_SYMBOLS.map((key) => parseSymbolText(key) && symbolKey(parseSymbolText(key)!))).toEqual([...CORE_INDEX_SYMBOLS]);
    expect(parseSymbolText('399006.SZ')).toEqual(sz('399006'));
  });

  it.each([
    ['600000', sh('600000')],
    ['688981', sh('688981')],
    ['510300', sh('510300')],
    ['588000', sh('588000')],
    ['159915', sz('159915')],
    ['000001', sz('000001')],
    ['300750', sz('300750')],
    ['sz000001', sz('000001')],
    ['000001.SH', undefined],
    ['399006.SZ', undefined],
    ['399005.SZ', undefined],
    ['399006', undefined],
    ['900901', undefined],
    ['830799', undefined],
    ['60000', undefined],
  ])('resolveSymbolInput(%j)', (text, symbol) => expect(resolveSymbolInput(text)).toEqual(symbol));

  it('never resolves to an index', () => {
    for (const key of CORE_INDEX_SYMBOLS) {
      const [code] = key.split('.');
      for (const text of [key, code, `${key.slice(-2).toLowerCase()}${code}`]) {
        const symbol = resolveSymbolInput(text);
        if (symbol) expect(instrumentKindOf(symbol)).not.toBe('index');
      }
    }
  });

  it('compares symbols only when both are present', () => {
    expect(sameSymbol(sh('600000'), sh('600000'))).toBe(true);
    expect(sameSymbol(sh('000001'), sz('000001'))).toBe(false);
    expect(sameSymbol(undefined, undefined)).toBe(false);
    expect(sameSymbol(sh('600000'), null)).toBe(false);
  });
});

describe('classification', () => {
  it.each([
    [sh('000001'), undefined, 'index', 100],
    [sz('000001'), 'sz_main', 'stock', 100],
    [sh('601318'), 'sh_main', 'stock', 100],
    [sh('688981'), 'star', 'stock', 100],
    [sz('301236'), 'chinext', 'stock', 100],
    [sh('510300'), undefined, 'etf', 1000],
    [sz('159915'), undefined, 'etf', 1000],
  ] as const)('%j: board %s, kind %s, scale %s', (symbol, board, kind, scale) => {
    expect(boardOf(symbol)).toBe(board);
    expect(instrumentKindOf(symbol)).toBe(kind);
    expect(priceScaleOf(symbol)).toBe(scale);
  });

  it('gives the STAR market its own trading unit', () => {
    expect(tradeUnitRulesOf(sh('688981'))).toEqual({ minBuyShares: 200, stepShares: 1 });
    expect(tradeUnitRulesOf(sh('510300'))).toEqual({ minBuyShares: 100, stepShares: 100 });
  });
});

describe('checkTradeShares', () => {
  const star = sh('688981');
  const main = sh('600000');
  it.each<[string, Symbol, TradeAction, number, number, string | undefined]>([
    ['a fraction', main, 'open', 100.5, 0, '请输入正整数股数'],
    ['zero', main, 'reduce', 0, 100, '请输入正整数股数'],
    ['negative', main, 'add', -100, 0, '请输入正整数股数'],
    ['nothing sellable today', main, 'reduce', 100, 0, 'T+1 今日锁仓，当前可卖 0 股'],
    ['more than sellable', main, 'clear', 500, 300, '减仓股数不可超过 T+1 可卖上限（300 股）'],
    ['STAR 150 of 150', star, 'clear', 150, 150, undefined],
    ['STAR 150 of 250', star, 'reduce', 150, 250, '科创板非清仓卖出须不少于 200 股（1 股步进）'],
    ['STAR 100 of 150', star, 'reduce', 100, 150, '科创板零股不足 200 股时须一次性全卖'],
    ['STAR 210 of 250', star, 'reduce', 210, 250, undefined],
    ['main 150 of 300', main, 'reduce', 150, 300, '非一次性清仓可卖零股时，减仓须为 100 股整数倍'],
    ['main 300 of 300', main, 'reduce', 300, 300, undefined],
    ['main 250 of 250', main, 'clear', 250, 250, undefined],
    ['main 200 of 250', main, 'reduce', 200, 250, undefined],
    ['buy 300 main', main, 'open', 300, 0, undefined],
    ['buy 250 main', main, 'add', 250, 0, '买入股数须按 100 股步进递增'],
    ['buy 50 main', main, 'open', 50, 0, '买入最少 100 股起'],
    ['buy 201 STAR', star, 'open', 201, 0, undefined],
    ['buy 199 STAR', star, 'add', 199, 0, '科创板买入最少 200 股起'],
    ['buy 150 of a fund', sh('510300'), 'open', 150, 0, '买入股数须按 100 股步进递增'],
  ])('%s', (_, symbol, action, shares, available, error) => {
    expect(checkTradeShares(symbol, action, shares, available)).toEqual(error ? { valid: false, error } : { valid: true });
  });
});

describe('halfPositionShares', () => {
  it.each([
    [sh('600000'), 150, 150],
    [sh('600000'), 1000, 500],
    [sh('600000'), 250, 100],
    [sh('600000'), 0, 0],
    [sh('600000'), -100, 0],
    [sh('688981'), 350, 200],
    [sh('688981'), 1001, 500],
    [sh('688981'), 150, 150],
    [sh('688981'), 200, 200],
  ])('%j with %s available proposes %s', (symbol, available, shares) => {
    expect(halfPositionShares(symbol, available)).toBe(shares);
    if (available > 0) expect(checkTradeShares(symbol, 'reduce', shares, available).valid).toBe(true);
  });
});
