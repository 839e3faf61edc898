import { describe, expect, it } from 'vitest';
import {
  cleanHoldingsCell,
  decodeHoldingsFile,
  detectHoldingsHeader,
  formatFileSize,
  isHoldingsImage,
  parseHoldingsRow,
  parseHoldingsText,
  parseImportCode,
  recheckReviewRows,
  replaceWarningCount,
  reviewRowsFrom,
  screenshotTargetSize,
  splitHoldingsLine,
  validReviewRows,
  type ImportReviewRow,
} from './holdingsImport';

const DATE = '2026-12-24';

describe('cell cleaning and splitting', () => {
  it.each([
    ['  600000 ', '600000'],
    ['="000001"', '000001'],
    ["'000001", '000001'],
    ['"a""b"', 'a"b'],
    ['"', '"'],
  ])('cleans %j to %j', (cell, expected) => {
    expect(cleanHoldingsCell(cell)).toBe(expected);
  });

  it.each([
    ['600000\t浦发银行\t1000', 'tab', ['600000', '浦发银行', '1000']],
    ['600000,"浦发,银行",1000', 'csv', ['600000', '浦发,银行', '1000']],
    ['"a""b",1,2', 'csv', ['a"b', '1', '2']],
    ['  600000  1,000\u3000¥12.30 ', 'whitespace', ['600000', '1,000', '¥12.30']],
  ] as const)('splits %j as %s', (line, delimiter, cells) => {
    expect(splitHoldingsLine(line, delimiter)).toEqual(cells);
  });
});

describe('header detection', () => {
  it.each([
    ['证券代码\t证券名称\t股票余额\t可用余额\t成本价\t市价', { delimiter: 'tab', code: 0, name: 1, shares: 2, cost: 4 }],
    ['代码,名称,数量,成本金额,摊薄成本', { delimiter: 'csv', code: 0, name: 1, shares: 2, cost: 4 }],
    ['代码,名称,持仓数量,成本金额,参考成本价', { delimiter: 'csv', code: 0, name: 1, shares: 2, cost: 4 }],
    ['代码 数量 成本价(元)', { delimiter: 'whitespace', code: 0, name: undefined, shares: 1, cost: 2 }],
    ['代码 数量 成本价（元）', { delimiter: 'whitespace', code: 0, name: undefined, shares: 1, cost: 2 }],
  ])('finds the columns of %j', (line, header) => {
    expect(detectHoldingsHeader(line)).toEqual(header);
  });

  it.each([['代码,名称,数量,成本金额'], ['代码 成本价'], ['600000 100 10.50']])('finds no header in %j', (line) => {
    expect(detectHoldingsHeader(line)).toBeUndefined();
  });
});

describe('code cells', () => {
  it.each([
    ['="000001"', '000001.SZ'],
    ["'000001", '000001.SZ'],
    ['sh.600000', '600000.SH'],
    ['SZ.000001', '000001.SZ'],
    ['600000.sh', '600000.SH'],
    ['510300', '510300.SH'],
    ['000001.SH', undefined],
    ['', undefined],
    ['中际旭创', undefined],
  ])('reads %j as %s', (cell, key) => {
    const symbol = parseImportCode(cell);
    expect(symbol ? `${symbol.code}.${symbol.exchange}` : undefined).toBe(key);
  });
});

describe('rows without a header', () => {
  it.each([
    ['600000 100 10.50', { symbol: { exchange: 'SH', code: '600000' }, shares: 100, costPriceScaled: 1050, name: '' }],
    ['600000,浦发银行,100,1688.5', { name: '浦发银行', shares: 100, costPriceScaled: 168850 }],
    ['600000 1,000 ¥12.30', { shares: 1000, costPriceScaled: 1230 }],
    ['600000 1000.00 12.3', { shares: 1000 }],
    ['510300 1000 3.9876', { shares: 1000, costPriceScaled: 3988 }],
  ])('parses %j', (line, expected) => {
    const row = parseHoldingsRow(1, line);
    expect(row.error).toBeUndefined();
    expect(row).toMatchObject(expected);
  });

  it.each([
    ['600000 100', '字段不足（至少需代码、股数、成本价）'],
    ['中际旭创 1000股 420.5', '无效证券代码'],
    ['000001.SH 100 10', '无效证券代码'],
    ['600000 abc 10', '持仓股数格式无效'],
    ['600000 1.5 10', '持仓股数须为正整数'],
    ['600000 -100 10', '持仓股数须为正整数'],
    ['600000,名称,100,', '缺少成本价'],
    ['600000 100 1e3', '成本价格式无效'],
    ['600000 100 0.004', '成本价须大于 0'],
  ])('refuses %j with %s', (line, error) => {
    expect(parseHoldingsRow(1, line).error).toBe(error);
  });

  it('keeps shares and cost when the code fails, and the symbol of a short row', () => {
    expect(parseHoldingsRow(3, 'abc 100 10')).toMatchObject({ shares: 100, costPriceScaled: 1000, error: '无效证券代码' });
    expect(parseHoldingsRow(3, '600000 100').symbol).toEqual({ exchange: 'SH', code: '600000' });
  });
});

describe('whole text', () => {
  it('skips a broker preamble and keeps real line numbers', () => {
    const text = '资金账号 12345678\n证券代码\t证券名称\t股票余额\t可用余额\t成本价\t市价\n\n600000\t浦发银行\t1000\t1000\t10.50\t11.00\n';
    const { valid, rows } = parseHoldingsText(text, DATE);
    expect(rows.map((row) => row.line)).toEqual([4]);
    expect(valid).toEqual([
      { symbol: { exchange: 'SH', code: '600000' }, shares: 1000, cost_price_scaled: 1050, trade_date: DATE },
    ]);
  });

  it('stops looking for a header after a valid row', () => {
    const { rows } = parseHoldingsText('600000 100 10.50\n代码 数量 成本价', DATE);
    expect(rows[1].error).toBe('无效证券代码');
  });

  it('marks a repeated security with the first line and imports it once', () => {
    const { valid, rows } = parseHoldingsText('600000 100 10\n000001 200 12\n600000 300 11', DATE);
    expect(valid).toHaveLength(2);
    expect(rows[2].error).toBe('与第 1 行标的重复');
  });

  it('drops a byte-order mark and reads CRLF lines', () => {
    const { valid } = parseHoldingsText('\uFEFF代码,数量,成本价\r\n="000001",100,12.5\r\n', DATE);
    expect(valid).toEqual([{ symbol: { exchange: 'SZ', code: '000001' }, shares: 100, cost_price_scaled: 1250, trade_date: DATE }]);
  });
});

describe('file decoding', () => {
  it('decodes a GB18030 export', () => {
    const bytes = new Uint8Array([0xb4, 0xfa, 0xc2, 0xeb, 0x09, 0xd6, 0xd0]);
    expect(decodeHoldingsFile(bytes)).toBe('代码\t中');
  });

  it('decodes UTF-8 with a byte-order mark, leaving nothing stray in the first cell', () => {
    const bytes = new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode('代码,数量,成本价\n600000,100,10')]);
    const { valid } = parseHoldingsText(decodeHoldingsFile(bytes), DATE);
    expect(valid).toHaveLength(1);
  });
});

describe('review rows', () => {
  const row = (codeText: string, sharesText = '100', costText = '10.00'): ImportReviewRow => ({
    id: codeText,
    codeText,
    name: '',
    sharesText,
    costText,
  });

  it('builds editable rows from what the AI read', () => {
    const rows = reviewRowsFrom(
      [
        { symbol: { exchange: 'SH', code: '510300' }, name: '沪深300ETF', shares: 1000, cost_yuan: 3.9876, cost_price_scaled: 3988 },
        { symbol: null, name: '不明', shares: 0, cost_yuan: 12.5, cost_price_scaled: null },
        { symbol: null, name: '空', shares: 100, cost_yuan: Number.NaN, cost_price_scaled: 0 },
      ],
      42,
    );
    expect(rows.map((r) => [r.id, r.codeText, r.sharesText, r.costText])).toEqual([
      ['ai-42-0', '510300.SH', '1000', '3.988'],
      ['ai-42-1', '', '', '12.5'],
      ['ai-42-2', '', '100', ''],
    ]);
  });

  it.each([
    [row(''), '请补6位代码'],
    [row('12345'), '无效代码'],
    [row('600000', ''), '缺少持仓股数'],
    [row('600000', '0'), '股数须正整数'],
    [row('600000', '1.5'), '股数须正整数'],
    [row('600000', '100', ''), '缺少成本价'],
    [row('600000', '100', '0'), '成本须大于0'],
    [row('600000', '1,000', '1,234.5'), undefined],
  ])('judges %j as %s', (input, error) => {
    expect(recheckReviewRows([input])[0].error).toBe(error);
  });

  it('marks a repeated security by its position and imports only the first', () => {
    const judged = recheckReviewRows([row(''), row('600000'), row('600000.SH', '200')]);
    expect(judged[2].error).toBe('与第 2 行标的重复');
    expect(validReviewRows(judged, DATE)).toEqual([
      { symbol: { exchange: 'SH', code: '600000' }, shares: 100, cost_price_scaled: 1000, trade_date: DATE },
    ]);
  });
});

describe('replace warning', () => {
  it('counts held securities missing from the list once each', () => {
    const { valid } = parseHoldingsText('600000 100 10', DATE);
    expect(replaceWarningCount(['600000.SH', '000001.SZ', '000001.SZ', ' bad '], valid)).toBe(2);
  });
});

describe('screenshots and sizes', () => {
  it.each([
    [{ type: 'IMAGE/PNG', name: 'a' }, true],
    [{ type: '', name: 'shot.JPEG' }, true],
    [{ type: 'image/webp', name: 'x' }, true],
    [{ type: 'image/gif', name: 'a.gif' }, false],
    [{ type: 'text/csv', name: 'a.csv' }, false],
  ])('accepts %j: %s', (file, accepted) => {
    expect(isHoldingsImage(file)).toBe(accepted);
  });

  it.each([
    [4000, 3000, 1600, 1200],
    [1200, 800, 1200, 800],
    [3000, 4000, 1200, 1600],
    [100000, 10, 1600, 1],
  ])('draws %i×%i at %i×%i', (w, h, tw, th) => {
    expect(screenshotTargetSize(w, h)).toEqual({ width: tw, height: th });
  });

  it.each([
    [Number.NaN, '0 B'],
    [0, '0 B'],
    [1023.4, '1023 B'],
    [1536, '1.5 KB'],
    [1_048_576, '1.00 MB'],
  ])('formats %d bytes as %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});
