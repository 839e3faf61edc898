// Symbol and trading-unit rules: the page judges a typed code, a pasted holdings row or a share count at
// once, with the same rules the back end applies again, so that every screen says the same thing in Chinese.

export type Exchange = 'SH' | 'SZ';
export interface Symbol {
  exchange: Exchange;
  code: string;
}
export type Board = 'sh_main' | 'star' | 'sz_main' | 'chinext';
export type InstrumentKind = 'stock' | 'etf' | 'index';
export type TradeAction = 'open' | 'add' | 'reduce' | 'clear';

const BOARD_PREFIXES: Record<Exchange, ReadonlyArray<[Board, readonly string[]]>> = {
  SH: [
    ['sh_main', ['600', '601', '603', '605']],
    ['star', ['688', '689']],
  ],
  SZ: [
    ['sz_main', ['000', '001', '002', '003']],
    ['chinext', ['300', '301', '302']],
  ],
};

const ETF_PREFIXES: Record<Exchange, readonly string[]> = {
  SH: ['51', '52', '53', '56', '58'],
  SZ: ['159'],
};

/** The only index symbols the page accepts, in the order the ticker shows them. */
export const CORE_INDEX_SYMBOLS = ['000001.SH', '399001.SZ', '399006.SZ', '000688.SH', '000300.SH', '000905.SH'] as const;

export const BOARD_OPTIONS: ReadonlyArray<{ value: Board; label: string; shortLabel: string }> = [
  { value: 'sh_main', label: '沪市主板 (60)', shortLabel: '沪主' },
  { value: 'sz_main', label: '深市主板 (00)', shortLabel: '深主' },
  { value: 'chinext', label: '创业板 (30)', shortLabel: '创业' },
  { value: 'star', label: '科创板 (688)', shortLabel: '科创' },
];

const SIX_DIGITS = /^[0-9]{6}$/;
const startsWithAny = (code: string, prefixes: readonly string[]) => prefixes.some((p) => code.startsWith(p));

export function symbolKey(symbol: Symbol): string {
  return `${symbol.code}.${symbol.exchange}`;
}

export function sameSymbol(a: Symbol | null | undefined, b: Symbol | null | undefined): boolean {
  return !!a && !!b && a.exchange === b.exchange && a.code === b.code;
}

function boardByPrefix(exchange: Exchange, code: string): Board | undefined {
  return BOARD_PREFIXES[exchange].find(([, prefixes]) => startsWithAny(code, prefixes))?.[0];
}

export function validateSymbol(exchange: string, code: string): Symbol | undefined {
  if (exchange !== 'SH' && exchange !== 'SZ') return undefined;
  if (!SIX_DIGITS.test(code)) return undefined;
  const symbol = { exchange, code } as Symbol;
  if (boardByPrefix(exchange, code) || startsWithAny(code, ETF_PREFIXES[exchange])) return symbol;
  return (CORE_INDEX_SYMBOLS as readonly string[]).includes(symbolKey(symbol)) ? symbol : undefined;
}

/** "600000.SH", "600000.sh" or "sh600000" (spaces around allowed); indices of the core list included. */
export function parseSymbolText(text: string): Symbol | undefined {
  const trimmed = text.trim();
  const dot = trimmed.indexOf('.');
  if (dot >= 0) return validateSymbol(trimmed.slice(dot + 1).toUpperCase(), trimmed.slice(0, dot));
  if (trimmed.length === 8) {
    const exchange = trimmed.slice(0, 2).toLowerCase();
    if (exchange === 'sh' || exchange === 'sz') return validateSymbol(exchange.toUpperCase(), trimmed.slice(2));
  }
  return undefined;
}

/** What the user typed or pasted, as a tradable security: never an index, so 000001 alone is 000001.SZ. */
export function resolveSymbolInput(text: string): Symbol | undefined {
  const parsed = parseSymbolText(text);
  if (parsed && instrumentKindOf(parsed) !== 'index') return parsed;
  const code = text.trim();
  if (!SIX_DIGITS.test(code)) return undefined;
  for (const exchange of ['SH', 'SZ'] as const) {
    if (boardByPrefix(exchange, code) || startsWithAny(code, ETF_PREFIXES[exchange])) return { exchange, code };
  }
  return undefined;
}

export function boardOf(symbol: Symbol): Board | undefined {
  return boardByPrefix(symbol.exchange, symbol.code);
}

export function isEtf(symbol: Symbol): boolean {
  return startsWithAny(symbol.code, ETF_PREFIXES[symbol.exchange] ?? []);
}

export function instrumentKindOf(symbol: Symbol): InstrumentKind {
  if (isEtf(symbol)) return 'etf';
  return boardOf(symbol) ? 'stock' : 'index';
}

export function priceScaleOf(symbol: Symbol): number {
  return isEtf(symbol) ? 1000 : 100;
}

export function tradeUnitRulesOf(symbol: Symbol): { minBuyShares: number; stepShares: number } {
  return boardOf(symbol) === 'star' ? { minBuyShares: 200, stepShares: 1 } : { minBuyShares: 100, stepShares: 100 };
}

export function checkTradeShares(
  symbol: Symbol,
  action: TradeAction,
  shares: number,
  available: number,
): { valid: boolean; error?: string } {
  const fail = (error: string) => ({ valid: false, error });
  if (!Number.isInteger(shares) || shares <= 0) return fail('请输入正整数股数');
  const star = boardOf(symbol) === 'star';
  if (action === 'reduce' || action === 'clear') {
    if (available <= 0) return fail('T+1 今日锁仓，当前可卖 0 股');
    if (shares > available) return fail(`减仓股数不可超过 T+1 可卖上限（${available} 股）`);
    if (shares === available) return { valid: true };
    if (star) {
      if (available < 200) return fail('科创板零股不足 200 股时须一次性全卖');
      if (shares < 200) return fail('科创板非清仓卖出须不少于 200 股（1 股步进）');
      return { valid: true };
    }
    const { stepShares } = tradeUnitRulesOf(symbol);
    if (shares % stepShares !== 0) return fail(`非一次性清仓可卖零股时，减仓须为 ${stepShares} 股整数倍`);
    return { valid: true };
  }
  const { minBuyShares, stepShares } = tradeUnitRulesOf(symbol);
  if (shares < minBuyShares) return fail(star ? `科创板买入最少 ${minBuyShares} 股起` : `买入最少 ${minBuyShares} 股起`);
  if ((shares - minBuyShares) % stepShares !== 0) return fail(`买入股数须按 ${stepShares} 股步进递增`);
  return { valid: true };
}

/** The share count a "half position" sell proposes, kept to a count that the exchange accepts. */
export function halfPositionShares(symbol: Symbol, available: number): number {
  if (available <= 0) return 0;
  if (boardOf(symbol) === 'star') {
    if (available < 200) return available;
    return Math.min(available, Math.max(200, Math.floor(available / 2)));
  }
  const half = Math.floor(available / 2 / 100) * 100;
  return half === 0 ? available : half;
}
