// The holdings import dialog: a pasted or uploaded table is read in the page at no cost; a screenshot, or
// text the local reader cannot use, goes to the AI reader, whose rows the user corrects before importing.

import { useEffect, useMemo, useRef, useState, type ChangeEvent, type DragEvent } from 'react';
import { Alert, Badge, Button, Dialog, Field, SegmentedControl, Table, Textarea, TextInput, toast, type TableColumn } from '../../kit';
import { DASH, formatCount, formatScaledPrice } from '../../lib/format';
import { priceScaleOf, symbolKey } from '../../lib/symbol';
import {
  decodeHoldingsFile,
  downscaleScreenshot,
  formatFileSize,
  isHoldingsImage,
  isHoldingsTable,
  parseHoldingsText,
  recheckReviewRows,
  replaceWarningCount,
  reviewRowsFrom,
  validReviewRows,
  type HoldingsImportMode,
  type HoldingsImportRow,
  type ImportReviewRow,
  type ParsedHoldingsRow,
  type ParsedHoldingView,
} from './holdingsImport';
import './account.css';

export interface HoldingsImportDialogProps {
  open: boolean;
  defaultTradeDate: string;
  existingSymbols: readonly string[];
  onClose(): void;
  onImport(rows: HoldingsImportRow[], mode: HoldingsImportMode): Promise<unknown>;
  onAiParse?(input: { text: string | null; image_data_url: string | null }): Promise<{ rows: ParsedHoldingView[] }>;
}

interface Screenshot {
  name: string;
  size: number;
  dataUrl: string;
}

const MODE_OPTIONS: ReadonlyArray<{ value: HoldingsImportMode; label: string }> = [
  { value: 'merge', label: '仅更新/新增' },
  { value: 'replace', label: '完整覆盖' },
];

const messageOf = (error: unknown, fallback: string) =>
  (error as { message?: string } | null)?.message || fallback;

function readFileBytes(file: Blob): Promise<ArrayBuffer> {
  if (typeof file.arrayBuffer === 'function') return file.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error ?? new Error('读取文件失败'));
    reader.readAsArrayBuffer(file);
  });
}

const StatusBadge = ({ error }: { error?: string }) =>
  error ? <Badge tone="danger">{error}</Badge> : <Badge tone="success">有效</Badge>;

const TEXT_COLUMNS: ReadonlyArray<TableColumn<ParsedHoldingsRow>> = [
  { key: 'code', header: '证券代码', render: (row) => (row.symbol ? symbolKey(row.symbol) : DASH) },
  { key: 'name', header: '证券名称', render: (row) => row.name || <span className="sv-muted">{DASH}</span> },
  { key: 'shares', header: '持仓股数', numeric: true, render: (row) => (row.shares === undefined ? DASH : formatCount(row.shares)) },
  {
    key: 'cost',
    header: '成本价',
    numeric: true,
    render: (row) =>
      row.costPriceScaled === undefined ? DASH : formatScaledPrice(row.costPriceScaled, row.symbol ? priceScaleOf(row.symbol) : 100),
  },
  { key: 'status', header: '解析状态', align: 'end', render: (row) => <StatusBadge error={row.error} /> },
];

export function HoldingsImportDialog({ open, defaultTradeDate, existingSymbols, onClose, onImport, onAiParse }: HoldingsImportDialogProps) {
  const [text, setText] = useState('');
  const [fileName, setFileName] = useState('');
  const [screenshot, setScreenshot] = useState<Screenshot | null>(null);
  const [dragging, setDragging] = useState(false);
  const [parsing, setParsing] = useState(false);
  const [reviewRows, setReviewRows] = useState<ImportReviewRow[] | null>(null);
  const [mode, setMode] = useState<HoldingsImportMode>('merge');
  const [importing, setImporting] = useState(false);
  const imageInput = useRef<HTMLInputElement>(null);
  const tableInput = useRef<HTMLInputElement>(null);
  const busy = parsing || importing;

  useEffect(() => {
    if (!open) return;
    setText('');
    setFileName('');
    setScreenshot(null);
    setDragging(false);
    setParsing(false);
    setReviewRows(null);
    setMode('merge');
    setImporting(false);
  }, [open]);

  const parsed = useMemo(() => parseHoldingsText(text, defaultTradeDate), [text, defaultTradeDate]);
  const reviewing = reviewRows !== null;
  const valid = reviewing ? validReviewRows(reviewRows, defaultTradeDate) : parsed.valid;
  const total = reviewing ? reviewRows.length : parsed.rows.length;
  const abnormal = total - valid.length;
  const warningCount = replaceWarningCount(existingSymbols, valid);
  const hasInput = !!screenshot || text.trim() !== '';

  const attachScreenshot = async (file: File) => {
    if (!isHoldingsImage(file)) {
      toast.error('仅支持 PNG、JPEG、WebP 格式的持仓截图');
      return;
    }
    try {
      const dataUrl = await downscaleScreenshot(file);
      setScreenshot({ name: file.name || '持仓截图.png', size: file.size, dataUrl });
    } catch (error) {
      toast.error(messageOf(error, '读取截图失败'));
    }
  };

  const readTable = async (file: File) => {
    try {
      setText(decodeHoldingsFile(await readFileBytes(file)));
      setFileName(file.name);
    } catch (error) {
      toast.error(messageOf(error, '读取文件失败'));
    }
  };

  // A pasted image anywhere in the window becomes the screenshot while the dialog waits for input.
  useEffect(() => {
    if (!open || reviewing || busy) return;
    const onPaste = (event: ClipboardEvent) => {
      const data = event.clipboardData;
      if (!data) return;
      const item = [...data.items].find((entry) => entry.kind === 'file' && entry.type.startsWith('image/'));
      const file = item?.getAsFile() ?? [...data.files].find(isHoldingsImage);
      if (!file) return;
      event.preventDefault();
      void attachScreenshot(file);
    };
    window.addEventListener('paste', onPaste);
    return () => window.removeEventListener('paste', onPaste);
  });

  const chooseFile = (read: (file: File) => Promise<void>) => (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (file) void read(file);
  };

  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragging(false);
    if (busy) return;
    const files = [...event.dataTransfer.files];
    const image = files.find(isHoldingsImage);
    if (image) return void attachScreenshot(image);
    const table = files.find(isHoldingsTable);
    if (table) return void readTable(table);
    toast.error('请拖入 PNG/JPEG/WebP 持仓截图，或 CSV/TXT/TSV 表格文件');
  };

  const aiParse = async () => {
    if (!onAiParse || busy || !hasInput) return;
    setParsing(true);
    try {
      const result = await onAiParse({ text: text.trim() || null, image_data_url: screenshot?.dataUrl ?? null });
      if (result.rows.length === 0) {
        toast.error('未识别到有效持仓记录，请检查截图清晰度或补充文字说明');
        return;
      }
      setReviewRows(recheckReviewRows(reviewRowsFrom(result.rows, Date.now())));
      toast.success(`Pellion已解析 ${result.rows.length} 条持仓，请核对后确认导入`);
    } catch (error) {
      toast.error(messageOf(error, '解析失败'));
    } finally {
      setParsing(false);
    }
  };

  const editRow = (id: string, patch: Partial<ImportReviewRow>) =>
    setReviewRows((rows) => rows && recheckReviewRows(rows.map((row) => (row.id === id ? { ...row, ...patch } : row))));
  const removeRow = (id: string) => setReviewRows((rows) => rows && recheckReviewRows(rows.filter((row) => row.id !== id)));

  const confirmImport = async () => {
    if (valid.length === 0 || busy) return;
    setImporting(true);
    try {
      await onImport(valid, mode);
      onClose();
    } catch (error) {
      toast.error(messageOf(error, '导入失败'));
    } finally {
      setImporting(false);
    }
  };

  const numberColumn = (
    key: string,
    header: string,
    field: 'sharesText' | 'costText',
    inputMode: 'numeric' | 'decimal',
  ): TableColumn<ImportReviewRow> => ({
    key,
    header,
    render: (row) => (
      <TextInput
        size="sm"
        inputMode={inputMode}
        value={row[field]}
        disabled={importing}
        aria-label={`${row.name || row.codeText || '持仓'} ${header}`}
        onChange={(text) => editRow(row.id, { [field]: text })}
      />
    ),
  });

  const reviewColumns: ReadonlyArray<TableColumn<ImportReviewRow>> = [
    {
      key: 'code',
      header: '证券代码',
      render: (row) => (
        <TextInput
          size="sm"
          rootStyle={{ width: 92 }}
          value={row.codeText}
          placeholder="请补6位代码"
          invalid={!row.symbol}
          disabled={importing}
          aria-label={`${row.name || '持仓'} 证券代码`}
          onChange={(codeText) => editRow(row.id, { codeText })}
        />
      ),
    },
    { key: 'name', header: '证券名称', render: (row) => row.name || <span className="sv-muted">{DASH}</span> },
    numberColumn('shares', '持仓股数', 'sharesText', 'numeric'),
    numberColumn('cost', '成本价', 'costText', 'decimal'),
    {
      key: 'status',
      header: '状态',
      align: 'end',
      render: (row) => (
        <span className="sv-import__status">
          <StatusBadge error={row.error} />
          <Button
            size="sm"
            variant="ghost"
            disabled={importing}
            aria-label={`删除 ${row.name || row.codeText || '此行'}`}
            onClick={() => removeRow(row.id)}
          >
            删除
          </Button>
        </span>
      ),
    },
  ];

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !next && !busy && onClose()}
      size={680}
      closable
      title="批量导入持仓"
      description={
        reviewing
          ? '已识别持仓，请核对代码、股数与成本价后确认入账。'
          : 'Cmd+V 粘贴持仓截图让Pellion AI 识别，或直接粘贴/上传同花顺、通达信、东财表格（零 Token）。'
      }
      actions={
        <>
          <Button variant="soft" disabled={busy} onClick={onClose}>
            取消
          </Button>
          <Button variant="primary" loading={importing} disabled={valid.length === 0 || busy} onClick={() => void confirmImport()}>
            确认导入{valid.length > 0 ? `（${valid.length} 只）` : ''}
          </Button>
        </>
      }
    >
      <div className="sv-import">
        {!reviewing && (
          <section
            className="sv-import__drop"
            aria-label="持仓截图与文本拖放区"
            data-dragging={dragging ? 'true' : 'false'}
            onDragOver={(event) => {
              event.preventDefault();
              setDragging(true);
            }}
            onDragLeave={(event) => {
              if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setDragging(false);
            }}
            onDrop={onDrop}
          >
            {screenshot && (
              <div className="sv-import__shot">
                <img src={screenshot.dataUrl} alt="" width={44} height={32} />
                <div className="sv-import__shot-text">
                  <div>{screenshot.name}</div>
                  <div className="sv-muted">{formatFileSize(screenshot.size)} · 已就绪</div>
                </div>
                <Button size="sm" variant="ghost" onClick={() => setScreenshot(null)}>
                  移除截图
                </Button>
              </div>
            )}
            <Field label="粘贴或编辑持仓内容">
              <Textarea
                minRows={3}
                maxRows={5}
                autoGrow
                value={text}
                onChange={setText}
                placeholder="可直接 Cmd+V 粘贴持仓截图，或粘贴券商表格 / 输入大白话（如：中际旭创 1000股 420.5）"
              />
            </Field>
            <div className="sv-import__controls">
              <Button size="sm" variant="soft" onClick={() => imageInput.current?.click()}>
                选择截图
              </Button>
              <input ref={imageInput} type="file" hidden accept="image/png,image/jpeg,image/webp" aria-label="选择持仓截图文件" onChange={chooseFile(attachScreenshot)} />
              <Button size="sm" variant="soft" onClick={() => tableInput.current?.click()}>
                上传表格（CSV / TXT / TSV）
              </Button>
              <input ref={tableInput} type="file" hidden accept=".csv,.txt,.tsv" aria-label="上传持仓表格文件" onChange={chooseFile(readTable)} />
              {fileName && <Badge tone="neutral">{fileName}</Badge>}
              {hasInput && (
                <Button
                  size="sm"
                  variant="ghost"
                  onClick={() => {
                    setText('');
                    setFileName('');
                    setScreenshot(null);
                  }}
                >
                  清空
                </Button>
              )}
              {onAiParse && (
                <Button
                  size="sm"
                  variant="accent"
                  className="sv-import__ai"
                  loading={parsing}
                  disabled={!hasInput || busy}
                  onClick={() => void aiParse()}
                >
                  Pellion AI 识图 / 解析
                </Button>
              )}
            </div>
          </section>
        )}

        {(reviewing || parsed.rows.length > 0) && (
          <>
            <div className="sv-import__bar">
              <Badge tone="neutral">共 {total} 行</Badge>
              <Badge tone="success">有效 {valid.length} 条</Badge>
              {abnormal > 0 && <Badge tone="danger">异常 {abnormal} 条</Badge>}
              {reviewing && (
                <Button size="sm" variant="ghost" onClick={() => setReviewRows(null)}>
                  重新上传
                </Button>
              )}
              <SegmentedControl size="sm" className="sv-import__mode" options={MODE_OPTIONS} value={mode} onChange={(next) => setMode(next as HoldingsImportMode)} aria-label="导入方式" />
            </div>
            {mode === 'replace' && warningCount > 0 && (
              <Alert tone="warning" title="完整覆盖提示">
                当前账户中有 {warningCount} 只旧持仓未出现在本次导入列表中，确认后将被清零。
              </Alert>
            )}
            {reviewing ? (
              reviewRows.length === 0 ? (
                <p className="sv-import__empty">当前列表已清空，可点击「重新上传」再次识别。</p>
              ) : (
                <Table label="持仓导入解析预览" scroll maxHeight={340} noHighlight columns={reviewColumns} data={reviewRows} rowKey="id" />
              )
            ) : (
              <Table
                label="持仓导入解析预览"
                scroll
                maxHeight={260}
                noHighlight
                columns={TEXT_COLUMNS}
                data={parsed.rows}
                rowKey={(row) => `${row.line}:${row.raw}`}
              />
            )}
          </>
        )}
      </div>
    </Dialog>
  );
}
