import type { FillRecord, HoldingsImportRow } from '../ipc/types';
import type { Checked } from '../lib/checked';
import { formatScaledPrice, parseScaledPrice, parseWholeShares } from '../lib/format';
import { checkTradeShares, instrumentKindOf, priceScaleOf, resolveSymbolInput, symbolKey, tradeUnitRulesOf, type Symbol } from '../lib/symbol';

// The rules of the fill and calibration dialogs, apart from their rendering: where a security's name and
// reference price come from, the share checks while typing, the turnover preview and the records sent.

export type Side = 'buy' | 'sell';

export interface FillInstrument {
  symbol: Symbol;
  name: string;
  kind: string;
  price_scale: number;
}

export interface FillCandidate {
  instrument: FillInstrument;
  /** Scaled reference price, when one is known. */
  reference: number | undefined;
}


export interface HoldingLike {
  symbol: Symbol;
  name: string;
  total_shares: number;
  avail_shares: number;
  average_buy_price_scaled: number;
  last_price_scaled?: number | null;
  price_scale?: number;
}

export interface CandidateSources {
  holdings?: readonly HoldingLike[];
  stockRows?: ReadonlyArray<{ symbol: Symbol; name: string; last_scaled?: number | null }>;
  /** The open stock stream's instrument and last price, unless it shows an index. */
  stream?: { instrument: FillInstrument; last_scaled?: number | null } | null;
  searchHistory?: readonly FillInstrument[];
  initial?: { symbol: Symbol; name: string } | null;
}

export function instrumentOf(symbol: Symbol, name: string): FillInstrument {
  const scale = priceScaleOf(symbol);
  return { symbol, name, kind: scale >= 1000 ? 'etf' : 'stock', price_scale: scale };
}

const positive = (value: number | null | undefined) => (typeof value === 'number' && value > 0 ? value : undefined);

/** The candidate map in precedence order; the first entry for a key wins. */
export function buildCandidates(sources: CandidateSources): Map<string, FillCandidate> {
  const map = new Map<string, FillCandidate>();
  const put = (instrument: FillInstrument, reference: number | null | undefined) => {
    const key = symbolKey(instrument.symbol);
    if (!map.has(key)) map.set(key, { instrument, reference: reference ?? undefined });
  };
  for (const h of sources.holdings ?? []) put(instrumentOf(h.symbol, h.name), h.last_price_scaled);
  for (const row of sources.stockRows ?? []) put(instrumentOf(row.symbol, row.name), row.last_scaled);
  if (sources.stream && sources.stream.instrument.kind !== 'index') put(sources.stream.instrument, sources.stream.last_scaled);
  for (const instrument of sources.searchHistory ?? []) put(instrument, undefined);
  if (sources.initial?.name) put(instrumentOf(sources.initial.symbol, sources.initial.name), undefined);
  return map;
}

/** Search results laid over the map: a result replaces the instrument of its key but keeps the reference. */
export function overlaySearch(map: Map<string, FillCandidate>, results: readonly FillInstrument[]): Map<string, FillCandidate> {
  const merged = new Map(map);
  for (const instrument of results) {
    const key = symbolKey(instrument.symbol);
    merged.set(key, { instrument, reference: map.get(key)?.reference });
  }
  return merged;
}

export function optionLabel(instrument: FillInstrument): string {
  return `${instrument.name}  ${symbolKey(instrument.symbol)}`;
}

export const MAX_OPTIONS = 12;

/** Search results first, then the candidates (all when the text is blank, else those that match). */
export function fillOptions(text: string, results: readonly FillInstrument[], candidates: Map<string, FillCandidate>): FillInstrument[] {
  const out: FillInstrument[] = [];
  const seen = new Set<string>();
  const add = (instrument: FillInstrument) => {
    const key = symbolKey(instrument.symbol);
    if (seen.has(key) || out.length >= MAX_OPTIONS) return;
    seen.add(key);
    out.push(instrument);
  };
  results.forEach(add);
  const needle = text.trim().toLowerCase();
  for (const { instrument } of candidates.values()) {
    if (!needle || instrument.symbol.code.includes(needle) || symbolKey(instrument.symbol).toLowerCase().includes(needle) || instrument.name.toLowerCase().includes(needle)) add(instrument);
  }
  return out;
}

/** The security the form books: the selection, else the typed text resolved to a symbol. */
export function resolveFillSecurity(selectedKey: string | null, text: string, candidates: Map<string, FillCandidate>): FillCandidate | undefined {
  if (selectedKey) {
    const chosen = candidates.get(selectedKey);
    if (chosen) return chosen;
  }
  const symbol = resolveSymbolInput(text.trim());
  if (!symbol) return undefined;
  return candidates.get(symbolKey(symbol)) ?? { instrument: { ...instrumentOf(symbol, symbol.code), kind: instrumentKindOf(symbol) }, reference: undefined };
}

export interface ShareCheck {
  valid: boolean;
  error?: string;
}

/**
 * Buys follow the trading-unit rules; a sell is limited by the available shares only when it is dated on
 * the latest trade date and the security is held, since for an earlier date the back end alone knows what
 * was available then.
 */
export function checkFillShares(security: FillCandidate | undefined, side: Side, sharesText: string, tradeDate: string, latestTradeDate: string, holding: HoldingLike | undefined): ShareCheck {
  const shares = parseWholeShares(sharesText);
  if (!security) return { valid: shares !== undefined };
  const symbol = security.instrument.symbol;
  if (side === 'buy') return checkTradeShares(symbol, 'open', Number(sharesText.trim()), 0);
  if (shares === undefined) return { valid: false, error: '请输入正整数卖出股数' };
  if (holding && tradeDate.trim() === latestTradeDate) return checkTradeShares(symbol, 'reduce', shares, holding.avail_shares);
  return { valid: true };
}

const DATE = /^\d{4}-\d{2}-\d{2}$/;

export interface RecordForm {
  security: FillCandidate | undefined;
  tradeDate: string;
  side: Side;
  priceText: string;
  sharesText: string;
  check: ShareCheck;
}

/** The new fill, stamped at 14:30:00 of its trade date, or the first input error. */
export function recordFill(form: RecordForm): Checked<FillRecord> {
  if (!form.security) return { ok: false, error: '请搜索并选择股票或场内 ETF（支持代码、简称或拼音）' };
  const date = form.tradeDate.trim();
  if (!DATE.test(date)) return { ok: false, error: '请选择有效的交易日期' };
  const scale = form.security.instrument.price_scale;
  const price = parseScaledPrice(form.priceText.trim(), scale);
  if (price === undefined || price <= 0) return { ok: false, error: '请输入有效的成交均价' };
  if (!form.check.valid) return { ok: false, error: form.check.error ?? '请检查成交股数' };
  return {
    ok: true,
    value: { id: 0, symbol: form.security.instrument.symbol, trade_date: date, side: form.side, shares: Number(form.sharesText.trim()), price_scaled: price, created_at: `${date}T14:30:00` },
  };
}

/** The rewritten fill, keeping its id, symbol and creation time; no trading-unit rule applies here. */
export function editedFill(fill: FillRecord, scale: number, tradeDate: string, side: Side, sharesText: string, priceText: string): Checked<FillRecord> {
  const date = tradeDate.trim();
  if (!DATE.test(date)) return { ok: false, error: '请选择有效的交易日期' };
  const shares = parseWholeShares(sharesText);
  if (shares === undefined) return { ok: false, error: '成交股数须为正整数' };
  const price = parseScaledPrice(priceText.trim(), scale);
  if (price === undefined || price <= 0) return { ok: false, error: '请输入有效的成交均价' };
  return { ok: true, value: { id: fill.id, symbol: fill.symbol, trade_date: date, side, shares, price_scaled: price, created_at: fill.created_at } };
}


export function calibrationRow(holding: HoldingLike, sharesText: string, costText: string, tradeDate: string): Checked<HoldingsImportRow> {
  const shares = parseWholeShares(sharesText);
  if (shares === undefined) return { ok: false, error: '请输入正整数持仓股数' };
  const cost = parseScaledPrice(costText.trim(), holdingScale(holding));
  if (cost === undefined || cost <= 0) return { ok: false, error: '请输入有效的参考成本价' };
  return { ok: true, value: { symbol: holding.symbol, shares, cost_price_scaled: cost, trade_date: tradeDate } };
}

export function holdingScale(holding: HoldingLike): number {
  return holding.price_scale ?? priceScaleOf(holding.symbol);
}

/** Presets when the record dialog opens for a security: its minimum buy and its reference price. */
export function recordPresets(candidate: FillCandidate | undefined, symbol: Symbol | undefined): { sharesText: string; priceText: string } {
  if (!symbol) return { sharesText: '100', priceText: '' };
  const reference = positive(candidate?.reference);
  const scale = candidate?.instrument.price_scale ?? priceScaleOf(symbol);
  return { sharesText: String(tradeUnitRulesOf(symbol).minBuyShares), priceText: reference ? formatScaledPrice(reference, scale) : '' };
}
