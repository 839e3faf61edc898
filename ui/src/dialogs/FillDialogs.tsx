import { useEffect, useMemo, useRef, useState } from 'react';
import { Button, Combobox, DatePicker, Dialog, Field, formatDate, parseDate, SegmentedControl, TextInput, toast } from '../kit';
import type { FillRecord, FillRow, HoldingsImportRow, HoldingView } from '../ipc/types';
import { formatCount, formatMoney, formatScaledPrice, parseWholeShares, turnoverCents } from '../lib/format';
import { boardOf, symbolKey, type Symbol } from '../lib/symbol';
import {
  buildCandidates, calibrationRow, checkFillShares, editedFill, fillOptions, holdingScale, optionLabel, overlaySearch, recordFill, recordPresets,
  resolveFillSecurity, type CandidateSources, type FillInstrument, type Side,
} from './fill';
import { useSecuritySearch } from './useSecuritySearch';
import './dialogs.css';
import { errorToast } from '../workspace/errorToast';

const SIDES = [
  { value: 'buy' as const, label: '买入' },
  { value: 'sell' as const, label: '卖出' },
];

const turnoverText = (cents: number | undefined) => (cents === undefined ? '成交金额 —' : `成交金额 ¥${formatMoney(cents, false)}`);

const failure = errorToast;

/** A save in progress: the flag the buttons show, and failures as error toasts with the dialog left open. */
function useSaving() {
  const [saving, setSaving] = useState(false);
  const run = async (work: () => Promise<void>) => {
    setSaving(true);
    try {
      await work();
    } catch (error) {
      failure(error);
    } finally {
      setSaving(false);
    }
  };
  return [saving, run] as const;
}

function DateField({ value, onChange }: { value: string; onChange(text: string): void }) {
  return (
    <Field label="交易日期">
      <DatePicker value={parseDate(value)} onChange={(date) => onChange(date ? formatDate(date) : '')} weekStartsOn={1} placeholder="YYYY-MM-DD" />
    </Field>
  );
}

interface FormDialogProps {
  open: boolean;
  size: number;
  title: string;
  description: string;
  confirmLabel: string;
  saving: boolean;
  onClose(): void;
  onConfirm(): void;
  children: React.ReactNode;
}

/** The closable form dialog the three share: "取消" and the primary confirm, both held while saving. */
function FormDialog({ open, size, title, description, confirmLabel, saving, onClose, onConfirm, children }: FormDialogProps) {
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !next && onClose()}
      size={size}
      closable
      title={title}
      description={description}
      actions={
        <>
          <Button variant="soft" disabled={saving} onClick={onClose}>取消</Button>
          <Button variant="primary" loading={saving} onClick={onConfirm}>{confirmLabel}</Button>
        </>
      }
    >
      <div className="sv-fill-form">{children}</div>
    </Dialog>
  );
}

function SideAndDate({ side, onSide, tradeDate, onTradeDate }: { side: Side; onSide(side: Side): void; tradeDate: string; onTradeDate(date: string): void }) {
  return (
    <div className="sv-fill-form__row">
      <Field label="买卖方向">
        <SegmentedControl<Side> options={SIDES} value={side} onChange={onSide} block />
      </Field>
      <DateField value={tradeDate} onChange={onTradeDate} />
    </div>
  );
}

function PriceField({ value, onChange }: { value: string; onChange(text: string): void }) {
  return (
    <Field label="成交均价（元）">
      <TextInput value={value} onChange={onChange} placeholder="例如 248.50" inputMode="decimal" />
    </Field>
  );
}

export interface RecordFillDialogProps {
  open: boolean;
  defaultTradeDate: string;
  initialSymbol?: Symbol | null;
  initialName?: string | null;
  /** Where known securities come from (holdings, stock rows, the open stream, search history). */
  sources: Omit<CandidateSources, 'initial'>;
  search(query: string): Promise<FillInstrument[]>;
  onClose(): void;
  onCreate(fill: FillRecord): Promise<unknown>;
}

export function RecordFillDialog({ open, defaultTradeDate, initialSymbol, initialName, sources, search, onClose, onCreate }: RecordFillDialogProps) {
  const [text, setText] = useState('');
  const [selected, setSelected] = useState<string | null>(null);
  const [tradeDate, setTradeDate] = useState(defaultTradeDate);
  const [side, setSide] = useState<Side>('buy');
  const [priceText, setPriceText] = useState('');
  const [sharesText, setSharesText] = useState('100');
  const [saving, run] = useSaving();
  const initKey = useRef<string | null>(null);

  const base = useMemo(() => buildCandidates({ ...sources, initial: initialSymbol && initialName ? { symbol: initialSymbol, name: initialName } : null }), [sources, initialSymbol, initialName]);
  const skip = selected !== null && text.includes(selected);
  const { results, searching, failure, clear } = useSecuritySearch(text, open, skip, search);
  const candidates = useMemo(() => overlaySearch(base, results), [base, results]);

  useEffect(() => {
    if (!open) {
      initKey.current = null;
      setText('');
      setSelected(null);
      clear();
      return;
    }
    const key = `${initialSymbol ? symbolKey(initialSymbol) : '__empty__'}:${defaultTradeDate}`;
    if (initKey.current === key) return;
    initKey.current = key;
    setTradeDate(defaultTradeDate);
    setSide('buy');
    clear();
    const candidate = initialSymbol ? base.get(symbolKey(initialSymbol)) : undefined;
    const presets = recordPresets(candidate, initialSymbol ?? undefined);
    setSelected(initialSymbol ? symbolKey(initialSymbol) : null);
    setText(initialSymbol ? (initialName ? `${initialName}  ${symbolKey(initialSymbol)}` : symbolKey(initialSymbol)) : '');
    setSharesText(presets.sharesText);
    setPriceText(presets.priceText);
    // the key above names everything that starts a new initialisation
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, initialSymbol, initialName, defaultTradeDate]);

  const security = resolveFillSecurity(selected, text, candidates);
  const holding = security ? sources.holdings?.find((h) => symbolKey(h.symbol) === symbolKey(security.instrument.symbol)) : undefined;
  const check = checkFillShares(security, side, sharesText, tradeDate, defaultTradeDate, holding);
  const options = fillOptions(text, results, candidates).map((instrument) => ({ value: symbolKey(instrument.symbol), label: optionLabel(instrument) }));
  const amount = turnoverCents(priceText, sharesText, security?.instrument.price_scale ?? 100);
  const hint = !security
    ? '输入 6 位代码、中文名称或拼音首字母检索'
    : side === 'sell' && holding
      ? `持仓 ${formatCount(holding.total_shares)} 股 · T+1 可卖 ${formatCount(holding.avail_shares)} 股`
      : boardOf(security.instrument.symbol) === 'star'
        ? `${security.instrument.name} · 科创板 200 股起 / 1 股递增`
        : `${security.instrument.name} · 100 股整数倍`;

  const changeText = (next: string) => {
    setText(next);
    if (selected && !next.includes(selected)) setSelected(null);
  };
  const choose = (key: string | null) => {
    if (!key) {
      setSelected(null);
      return;
    }
    const candidate = candidates.get(key);
    if (!candidate) return;
    setSelected(key);
    setText(optionLabel(candidate.instrument));
    const min = recordPresets(candidate, candidate.instrument.symbol);
    const shares = parseWholeShares(sharesText);
    if (shares === undefined || shares < Number(min.sharesText)) setSharesText(min.sharesText);
    if (!priceText.trim() && min.priceText) setPriceText(min.priceText);
  };
  const confirm = async () => {
    const checked = recordFill({ security, tradeDate, side, priceText, sharesText, check });
    if (!checked.ok) {
      toast.error(checked.error);
      return;
    }
    await run(async () => {
        await onCreate(checked.value);
        setText('');
        setSelected(null);
        setPriceText('');
        onClose();
    });
  };

  return (
    <FormDialog open={open} size={460} title="记录账户成交" description="按买入加权均价自动重算持仓、T+1 可卖股数与盈亏日历。" confirmLabel="确认入账" saving={saving} onClose={onClose} onConfirm={confirm}>
      <Field label="证券名称 / 代码">
        <Combobox<string>
          options={options}
          value={selected}
          onChange={(value) => choose(value)}
          inputValue={text}
          onInputChange={changeText}
          filter={false}
          freeSolo
          clearable
          loading={searching}
          loadingText="正在检索证券…"
          emptyText={!text.trim() ? null : failure !== undefined ? `证券检索失败：${failure}` : '未找到匹配证券'}
          icon="search"
          placeholder="输入 300750 / 宁德时代 / ndsd…"
        />
      </Field>
      <SideAndDate side={side} onSide={setSide} tradeDate={tradeDate} onTradeDate={setTradeDate} />
      <div className="sv-fill-form__row">
        <PriceField value={priceText} onChange={setPriceText} />
        <Field label="成交股数（股）" error={sharesText.trim() && !check.valid ? check.error : undefined}>
          <TextInput value={sharesText} onChange={setSharesText} placeholder="100" inputMode="numeric" />
        </Field>
      </div>
      <div className="sv-fill-form__preview">
        <span>{hint}</span>
        <span className="sv-num">{turnoverText(amount)}</span>
      </div>
    </FormDialog>
  );
}

export interface EditFillDialogProps {
  fill: FillRow | null;
  onClose(): void;
  onSave(fill: FillRecord): Promise<unknown>;
}

export function EditFillDialog({ fill, onClose, onSave }: EditFillDialogProps) {
  const [tradeDate, setTradeDate] = useState('');
  const [side, setSide] = useState<Side>('buy');
  const [sharesText, setSharesText] = useState('');
  const [priceText, setPriceText] = useState('');
  const [saving, run] = useSaving();
  useEffect(() => {
    if (!fill) return;
    setTradeDate(fill.trade_date);
    setSide(fill.side);
    setSharesText(String(fill.shares));
    setPriceText(formatScaledPrice(fill.price_scaled, fill.price_scale));
  }, [fill]);
  const scale = fill?.price_scale ?? 100;
  const save = async () => {
    if (!fill) return;
    const checked = editedFill(fill, scale, tradeDate, side, sharesText, priceText);
    if (!checked.ok) {
      toast.error(checked.error);
      return;
    }
    await run(async () => {
        await onSave(checked.value);
        onClose();
    });
  };
  return (
    <FormDialog open={fill !== null} size={450} title={fill ? `编辑成交 · ${fill.name} (${fill.symbol.code})` : '编辑成交'} description="保存后即时重算持仓均价、可卖股数与盈亏日历。" confirmLabel="保存修改" saving={saving} onClose={onClose} onConfirm={save}>
      <SideAndDate side={side} onSide={setSide} tradeDate={tradeDate} onTradeDate={setTradeDate} />
      <div className="sv-fill-form__row">
        <PriceField value={priceText} onChange={setPriceText} />
        <Field label="成交股数（股）">
          <TextInput value={sharesText} onChange={setSharesText} placeholder="例如 500" inputMode="numeric" />
        </Field>
      </div>
      <div className="sv-fill-form__preview">
        <span>{fill ? symbolKey(fill.symbol) : ''}</span>
        <span className="sv-num">{turnoverText(turnoverCents(priceText, sharesText, scale))}</span>
      </div>
    </FormDialog>
  );
}

export interface CalibrateHoldingDialogProps {
  holding: HoldingView | null;
  defaultTradeDate: string;
  onClose(): void;
  onSave(row: HoldingsImportRow): Promise<unknown>;
}

export function CalibrateHoldingDialog({ holding, defaultTradeDate, onClose, onSave }: CalibrateHoldingDialogProps) {
  const [sharesText, setSharesText] = useState('');
  const [costText, setCostText] = useState('');
  const [saving, run] = useSaving();
  useEffect(() => {
    if (!holding) return;
    setSharesText(String(holding.total_shares));
    setCostText(formatScaledPrice(holding.average_buy_price_scaled, holdingScale(holding)));
  }, [holding]);
  const scale = holding ? holdingScale(holding) : 100;
  const amount = turnoverCents(costText, sharesText, scale);
  const sharesBad = sharesText.trim() !== '' && parseWholeShares(sharesText) === undefined;
  const costBad = costText.trim() !== '' && turnoverCents(costText, '1', scale) === undefined;
  const save = async () => {
    if (!holding) return;
    const checked = calibrationRow(holding, sharesText, costText, defaultTradeDate);
    if (!checked.ok) {
      toast.error(checked.error);
      return;
    }
    await run(async () => {
        await onSave(checked.value);
        toast.success(`已校准 ${holding.name} 持仓`);
        onClose();
    });
  };
  return (
    <FormDialog open={holding !== null} size={450} title={holding ? `校准持仓 · ${holding.name} (${holding.symbol.code})` : '校准持仓'} description="直接校准该票当前持仓股数与参考成本价，保存后即时更新盈亏与防守安全垫。" confirmLabel="保存校准" saving={saving} onClose={onClose} onConfirm={save}>
      <div className="sv-fill-form__row">
        <Field label="当前持仓股数（股）" error={sharesBad ? '请输入正整数股数' : undefined}>
          <TextInput value={sharesText} onChange={setSharesText} placeholder="例如 1000" inputMode="numeric" />
        </Field>
        <Field label="参考成本价（元）" error={costBad ? '请输入大于 0 的有效价格' : undefined}>
          <TextInput value={costText} onChange={setCostText} placeholder="例如 248.50" inputMode="decimal" />
        </Field>
      </div>
      <div className="sv-fill-form__preview">
        <span>{holding ? `原持仓 ${formatCount(holding.total_shares)} 股 @ ${formatScaledPrice(holding.average_buy_price_scaled, scale)}` : ''}</span>
        <span className="sv-num">{amount === undefined ? '校准后总成本 —' : `校准后总成本 ¥${formatMoney(amount, false)}`}</span>
      </div>
    </FormDialog>
  );
}
