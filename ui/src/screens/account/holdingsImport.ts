// Holdings import: turns a pasted or exported brokerage table into holding rows without any AI call, judges
// the rows the AI read from a screenshot after the user edited them, and prepares screenshots for sending.
// The account page's import dialog relies on these; the back end checks every row again before writing.

import type { HoldingsImportRow, ParsedHoldingView } from '../../ipc';
import { parseScaledPrice, priceDecimals } from '../../lib/format';
import { priceScaleOf, resolveSymbolInput, symbolKey, type Symbol } from '../../lib/symbol';

export type HoldingsDelimiter = 'tab' | 'csv' | 'whitespace';
export type { HoldingsImportMode, HoldingsImportRow, ParsedHoldingView } from '../../ipc';

export interface ParsedHoldingsRow {
  line: number;
  raw: string;
  symbol?: Symbol;
  name: string;
  shares?: number;
  costYuan?: number;
  costPriceScaled?: number;
  error?: string;
}

export interface HoldingsHeader {
  delimiter: HoldingsDelimiter;
  code: number;
  name?: number;
  shares: number;
  cost: number;
}

export interface ImportReviewRow {
  id: string;
  codeText: string;
  symbol?: Symbol;
  name: string;
  sharesText: string;
  costText: string;
  shares?: number;
  costPriceScaled?: number;
  error?: string;
}

const SYNONYMS = {
  code: ['证券代码', '股票代码', '代码', '基金代码', '标的代码'],
  name: ['证券名称', '股票名称', '名称', '证券简称', '简称'],
  shares: ['股票余额', '持仓数量', '当前持仓', '持仓股数', '当前拥股', '实际数量', '证券数量', '股数', '数量'],
  cost: ['参考成本价', '持仓成本价', '买入均价', '成本价', '参考成本', '均价', '成本'],
} as const;

export const DUPLICATE_ROW = (line: number) => `与第 ${line} 行标的重复`;

/** Decodes an uploaded table file: strict UTF-8 first, GB18030 (the usual Windows export) on any error. */
export function decodeHoldingsFile(bytes: ArrayBuffer | Uint8Array): string {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder('gb18030').decode(bytes);
  }
}

/** Undoes the spreadsheet forms that keep a code as text: ="000001", '000001 and quoted cells. */
export function cleanHoldingsCell(cell: string): string {
  let text = cell.trim();
  if (text.startsWith('=')) text = text.slice(1).trim();
  if (text.length >= 2 && text.startsWith('"') && text.endsWith('"')) {
    text = text.slice(1, -1).replaceAll('""', '"').trim();
  }
  if (text.startsWith("'")) text = text.slice(1).trim();
  return text;
}

function splitCsv(line: string): string[] {
  const cells: string[] = [];
  let current = '';
  let quoted = false;
  for (let i = 0; i < line.length; i += 1) {
    const ch = line[i];
    if (ch === '"') {
      if (quoted && line[i + 1] === '"') {
        current += '"';
        i += 1;
      } else {
        quoted = !quoted;
      }
    } else if (ch === ',' && !quoted) {
      cells.push(current);
      current = '';
    } else {
      current += ch;
    }
  }
  cells.push(current);
  return cells;
}

export function delimiterOf(line: string): HoldingsDelimiter {
  if (line.includes('\t')) return 'tab';
  if (line.includes(',') && splitCsv(line).length >= 3) return 'csv';
  return 'whitespace';
}

export function splitHoldingsLine(line: string, delimiter: HoldingsDelimiter): string[] {
  let cells: string[];
  if (delimiter === 'tab') cells = line.split('\t');
  else if (delimiter === 'csv') cells = splitCsv(line);
  else cells = line.trim().split(/[\s\u3000]+/).filter((cell) => cell !== '');
  return cells.map(cleanHoldingsCell);
}

function normaliseHeaderCell(cell: string): string {
  return cleanHoldingsCell(cell).replace(/[\s\u3000()（）]/g, '');
}

export function detectHoldingsHeader(line: string): HoldingsHeader | undefined {
  const delimiter = delimiterOf(line);
  const cells = splitHoldingsLine(line, delimiter).map(normaliseHeaderCell);
  if (cells.length < 3) return undefined;
  const taken = new Set<number>();
  const find = (synonyms: readonly string[]): number | undefined => {
    const untaken = (index: number) => !taken.has(index);
    for (const synonym of synonyms) {
      const index = cells.findIndex((cell, i) => untaken(i) && cell === synonym);
      if (index >= 0) return index;
    }
    for (const synonym of synonyms) {
      const index = cells.findIndex(
        (cell, i) => untaken(i) && cell.includes(synonym) && !(synonym === '成本' && cell.includes('金额')),
      );
      if (index >= 0) return index;
    }
    return undefined;
  };
  const columns: Partial<Record<keyof typeof SYNONYMS, number>> = {};
  for (const column of ['code', 'shares', 'cost', 'name'] as const) {
    const index = find(SYNONYMS[column]);
    if (index !== undefined) {
      columns[column] = index;
      taken.add(index);
    }
  }
  if (columns.code === undefined || columns.shares === undefined || columns.cost === undefined) return undefined;
  return { delimiter, code: columns.code, name: columns.name, shares: columns.shares, cost: columns.cost };
}

/** A code cell as a tradable security; indices are refused. */
export function parseImportCode(cell: string): Symbol | undefined {
  let text = cell.trim();
  if (text.startsWith('=')) text = text.slice(1).trim();
  text = text.replace(/^["']+|["']+$/g, '').trim();
  if (!text) return undefined;
  text = text.toUpperCase().replace(/^(SH|SZ)\.(\d{6})$/, '$2.$1');
  return resolveSymbolInput(text);
}

const NUMBER_TEXT = /^[+-]?\d+(?:\.\d+)?$/;
const cleanNumber = (text: string) =>
  text
    .trim()
    .replaceAll(',', '')
    .replace(/^[¥￥]/, '')
    .trim();

function parseShares(text: string): { shares?: number; error?: string } {
  const cleaned = cleanNumber(text);
  if (!cleaned) return { error: '缺少持仓股数' };
  if (!NUMBER_TEXT.test(cleaned)) return { error: '持仓股数格式无效' };
  const value = Number(cleaned);
  if (!Number.isSafeInteger(value) || value <= 0) return { error: '持仓股数须为正整数' };
  return { shares: value };
}

function parseCost(text: string, scale: number): { costYuan?: number; costPriceScaled?: number; error?: string } {
  const cleaned = cleanNumber(text);
  if (!cleaned) return { error: '缺少成本价' };
  const scaled = parseScaledPrice(cleaned, scale);
  if (scaled === undefined) return { error: '成本价格式无效' };
  const yuan = Number(cleaned);
  if (scaled <= 0 || !(yuan > 0)) return { error: '成本价须大于 0' };
  return { costYuan: yuan, costPriceScaled: scaled };
}

export function parseHoldingsRow(line: number, raw: string, header?: HoldingsHeader): ParsedHoldingsRow {
  const cells = splitHoldingsLine(raw, header?.delimiter ?? delimiterOf(raw));
  let codeText: string;
  let name = '';
  let sharesText: string;
  let costText: string;
  if (header) {
    const at = (index: number | undefined) => (index === undefined ? '' : (cells[index] ?? ''));
    codeText = at(header.code);
    name = at(header.name);
    sharesText = at(header.shares);
    costText = at(header.cost);
  } else {
    if (cells.length < 3) {
      const symbol = cells.length > 0 ? parseImportCode(cells[0]) : undefined;
      return { line, raw, name: '', ...(symbol ? { symbol } : {}), error: '字段不足（至少需代码、股数、成本价）' };
    }
    codeText = cells[0];
    if (cells.length >= 4 && !NUMBER_TEXT.test(cleanNumber(cells[1]))) {
      [name, sharesText, costText] = [cells[1], cells[2], cells[3]];
    } else {
      [sharesText, costText] = [cells[1], cells[2]];
    }
  }
  const symbol = parseImportCode(codeText);
  const shares = parseShares(sharesText);
  const cost = parseCost(costText, symbol ? priceScaleOf(symbol) : 100);
  const error = symbol ? (shares.error ?? cost.error) : '无效证券代码';
  const row: ParsedHoldingsRow = { line, raw, name };
  if (symbol) row.symbol = symbol;
  if (shares.shares !== undefined) row.shares = shares.shares;
  if (cost.costYuan !== undefined) row.costYuan = cost.costYuan;
  if (cost.costPriceScaled !== undefined) row.costPriceScaled = cost.costPriceScaled;
  if (error) row.error = error;
  return row;
}

const isValidRow = (row: ParsedHoldingsRow) =>
  !row.error && !!row.symbol && row.shares !== undefined && row.costPriceScaled !== undefined;

export function parseHoldingsText(
  text: string,
  tradeDate: string,
): { valid: HoldingsImportRow[]; rows: ParsedHoldingsRow[] } {
  const lines = text.replace(/^\uFEFF/, '').split(/\r?\n/);
  let header: HoldingsHeader | undefined;
  let rows: ParsedHoldingsRow[] = [];
  const valid: HoldingsImportRow[] = [];
  const firstLineOf = new Map<string, number>();
  lines.forEach((raw, index) => {
    if (!raw.trim()) return;
    const line = index + 1;
    if (!header && valid.length === 0 && rows.length < 5) {
      const found = detectHoldingsHeader(raw);
      if (found) {
        header = found;
        rows = [];
        return;
      }
    }
    const row = parseHoldingsRow(line, raw, header);
    if (isValidRow(row)) {
      const key = symbolKey(row.symbol!);
      const first = firstLineOf.get(key);
      if (first !== undefined) {
        row.error = DUPLICATE_ROW(first);
      } else {
        firstLineOf.set(key, line);
        valid.push({ symbol: row.symbol!, shares: row.shares!, cost_price_scaled: row.costPriceScaled!, trade_date: tradeDate });
      }
    }
    rows.push(row);
  });
  return { valid, rows };
}

/** Cost text for an AI-read row: the scaled cost at the symbol's decimals, else the yuan value, else empty. */
function reviewCostText(view: ParsedHoldingView): string {
  const scale = view.symbol ? priceScaleOf(view.symbol) : 100;
  if (view.cost_price_scaled != null && view.cost_price_scaled > 0) {
    return (view.cost_price_scaled / scale).toFixed(priceDecimals(scale));
  }
  if (Number.isFinite(view.cost_yuan) && view.cost_yuan > 0) return String(view.cost_yuan);
  return '';
}

export function reviewRowsFrom(views: readonly ParsedHoldingView[], arrivedAt: number): ImportReviewRow[] {
  return views.map((view, index) => ({
    id: `ai-${arrivedAt}-${index}`,
    codeText: view.symbol ? symbolKey(view.symbol) : '',
    ...(view.symbol ? { symbol: view.symbol } : {}),
    name: view.name,
    sharesText: view.shares > 0 ? String(view.shares) : '',
    costText: reviewCostText(view),
  }));
}

/** Judges one edited review row on its own; duplicates across rows are marked by `recheckReviewRows`. */
export function recheckImportRow(row: ImportReviewRow): ImportReviewRow {
  const base: ImportReviewRow = { id: row.id, codeText: row.codeText, name: row.name, sharesText: row.sharesText, costText: row.costText };
  const codeText = row.codeText.trim();
  if (!codeText) return { ...base, error: '请补6位代码' };
  const symbol = parseImportCode(codeText);
  if (!symbol) return { ...base, error: '无效代码' };
  const judged: ImportReviewRow = { ...base, symbol };
  const sharesText = row.sharesText.trim().replaceAll(',', '');
  let sharesError: string | undefined;
  if (!sharesText) sharesError = '缺少持仓股数';
  else if (!/^\d+$/.test(sharesText) || !Number.isSafeInteger(Number(sharesText)) || Number(sharesText) === 0) {
    sharesError = '股数须正整数';
  } else judged.shares = Number(sharesText);
  const costText = row.costText.trim().replaceAll(',', '');
  let costError: string | undefined;
  if (!costText) costError = '缺少成本价';
  else {
    const scaled = parseScaledPrice(costText, priceScaleOf(symbol));
    if (scaled === undefined || scaled <= 0) costError = '成本须大于0';
    else judged.costPriceScaled = scaled;
  }
  const error = sharesError ?? costError;
  if (error) judged.error = error;
  return judged;
}

export function recheckReviewRows(rows: readonly ImportReviewRow[]): ImportReviewRow[] {
  const firstAt = new Map<string, number>();
  return rows.map((row, index) => {
    const judged = recheckImportRow(row);
    if (judged.error || !judged.symbol) return judged;
    const key = symbolKey(judged.symbol);
    const first = firstAt.get(key);
    if (first !== undefined) return { ...judged, error: DUPLICATE_ROW(first) };
    firstAt.set(key, index + 1);
    return judged;
  });
}

export function validReviewRows(rows: readonly ImportReviewRow[], tradeDate: string): HoldingsImportRow[] {
  return rows.flatMap((row) =>
    !row.error && row.symbol && row.shares !== undefined && row.costPriceScaled !== undefined
      ? [{ symbol: row.symbol, shares: row.shares, cost_price_scaled: row.costPriceScaled, trade_date: tradeDate }]
      : [],
  );
}

/** Held securities that a "replace" import would clear because the list does not name them. */
export function replaceWarningCount(existingSymbols: readonly string[], valid: readonly HoldingsImportRow[]): number {
  const listed = new Set(valid.map((row) => symbolKey(row.symbol)));
  const existing = new Set(
    existingSymbols.map((text) => {
      const symbol = parseImportCode(text);
      return symbol ? symbolKey(symbol) : text.trim().toUpperCase();
    }),
  );
  return [...existing].filter((key) => !listed.has(key)).length;
}

const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/webp'];
const IMAGE_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.webp'];
export const TABLE_EXTENSIONS = ['.csv', '.txt', '.tsv'];

export function isHoldingsImage(file: { type: string; name: string }): boolean {
  const name = file.name.toLowerCase();
  return IMAGE_TYPES.includes(file.type.toLowerCase()) || IMAGE_EXTENSIONS.some((ext) => name.endsWith(ext));
}

export function isHoldingsTable(file: { name: string }): boolean {
  const name = file.name.toLowerCase();
  return TABLE_EXTENSIONS.some((ext) => name.endsWith(ext));
}

export function formatFileSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(2)} MB`;
}

export const SCREENSHOT_LONGEST_SIDE = 1600;
const JPEG_QUALITY = 0.85;
const IMAGE_LOAD_TIMEOUT_MS = 1500;

/** The canvas size for a screenshot: the longest side brought down to 1600 px, never enlarged. */
export function screenshotTargetSize(width: number, height: number): { width: number; height: number } {
  const longest = Math.max(width, height);
  const factor = longest > SCREENSHOT_LONGEST_SIDE ? SCREENSHOT_LONGEST_SIDE / longest : 1;
  return { width: Math.max(1, Math.round(width * factor)), height: Math.max(1, Math.round(height * factor)) };
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const result = typeof reader.result === 'string' ? reader.result : '';
      if (!result) reject(new Error('无法读取图片内容'));
      else resolve(result);
    };
    reader.onerror = () => reject(reader.error ?? new Error('读取图片失败'));
    reader.readAsDataURL(file);
  });
}

function loadImage(dataUrl: string): Promise<HTMLImageElement | undefined> {
  return new Promise((resolve) => {
    const image = new Image();
    const timer = setTimeout(() => resolve(undefined), IMAGE_LOAD_TIMEOUT_MS);
    image.onload = () => {
      clearTimeout(timer);
      resolve(image);
    };
    image.onerror = () => {
      clearTimeout(timer);
      resolve(undefined);
    };
    image.src = dataUrl;
  });
}

/** Re-encodes a screenshot as a JPEG no larger than 1600 px on its longest side; falls back to the file as read. */
export async function downscaleScreenshot(file: Blob): Promise<string> {
  const asRead = await readAsDataUrl(file);
  if (typeof document === 'undefined' || typeof Image === 'undefined') return asRead;
  const canvas = document.createElement('canvas');
  const context = canvas.getContext('2d');
  if (!context) return asRead;
  const image = await loadImage(asRead);
  if (!image) return asRead;
  const width = image.naturalWidth || image.width;
  const height = image.naturalHeight || image.height;
  if (!(width > 0) || !(height > 0)) return asRead;
  const size = screenshotTargetSize(width, height);
  canvas.width = size.width;
  canvas.height = size.height;
  context.drawImage(image, 0, 0, size.width, size.height);
  const exported = canvas.toDataURL('image/jpeg', JPEG_QUALITY);
  return exported && exported !== 'data:,' ? exported : asRead;
}
