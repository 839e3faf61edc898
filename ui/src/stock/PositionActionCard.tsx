import { useEffect, useState } from 'react';
import { Badge, Button, Field, Icon, SegmentedControl, TextInput, toast } from '../kit';
import type { FillRecord, Instrument, MonitorPlan, Period, PositionActionDraft } from '../ipc/types';
import { formatCount, formatScaledPrice, parsePositivePrice } from '../lib/format';
import { halfPositionShares } from '../lib/symbol';
import {
  autoStop, autoStopEcho, availableOf, cardTitle, confirmDisabled, confirmLabel, confirmRecords, estimateText, holds, initialMode, initialShares, manualStopError, modeAfterHolding,
  shareCheck, sharesForMode, unitRuleText, type CardHolding, type CardMode, type ChainLevel, type StopMode,
} from './position';
import { errorToast } from '../workspace/errorToast';

export interface PositionActionCardProps {
  instrument: Instrument;
  tradeDate: string;
  lastPrice: number | null | undefined;
  holding: CardHolding | null | undefined;
  periodChain: readonly ChainLevel[];
  draft?: PositionActionDraft | null;
  messageId?: number | null;
  confirmedFill?: { side: 'buy' | 'sell'; shares: number; price_scaled: number } | null;
  dismissed?: boolean;
  onConfirm(fill: FillRecord, plan: MonitorPlan | null, messageId: number | null): Promise<unknown>;
  /** Given only to the card in the composer's pop-over. */
  onCancel?(): void;
  onDismiss?(messageId: number): void;
  onRestore?(messageId: number): void;
}

const STOP_MODES = [
  { value: 'auto' as const, label: '缠论自动' },
  { value: 'manual' as const, label: '手动输入' },
  { value: 'none' as const, label: '暂不设' },
];
const STOP_PERIODS = [
  { value: '5m' as const, label: '5m' },
  { value: '30m' as const, label: '30m' },
  { value: '1d' as const, label: '1d' },
];
const MODES = [
  { value: 'add' as const, label: '买入加仓' },
  { value: 'reduce' as const, label: '卖出减仓' },
];

/** A proposed or blank buy or sell that the user confirms into the ledger. */
export function PositionActionCard(props: PositionActionCardProps) {
  const { instrument, tradeDate, lastPrice, holding, periodChain, draft, messageId = null, confirmedFill, dismissed, onConfirm, onCancel, onDismiss, onRestore } = props;
  const symbol = instrument.symbol;
  const scale = instrument.price_scale;
  const [mode, setMode] = useState<CardMode>(() => initialMode(draft, holding));
  const [priceText, setPriceText] = useState(() => (draft ? (draft.price_scaled ? formatScaledPrice(draft.price_scaled, scale) : '') : lastPrice ? formatScaledPrice(lastPrice, scale) : ''));
  const [sharesText, setSharesText] = useState(() => String(initialShares(symbol, initialMode(draft, holding), draft, holding)));
  const [stopMode, setStopMode] = useState<StopMode>(draft?.stop_price_scaled ? 'manual' : 'auto');
  const [stopPeriod, setStopPeriod] = useState<Period>('30m');
  const [manualStopText, setManualStopText] = useState(draft?.stop_price_scaled ? formatScaledPrice(draft.stop_price_scaled, scale) : '');
  const [submitting, setSubmitting] = useState(false);
  const [confirmed, setConfirmed] = useState<FillRecord | null>(null);
  const [cancelled, setCancelled] = useState(false);
  const held = holds(holding);
  useEffect(() => setMode((m) => modeAfterHolding(m, draft, holding)), [held]); // eslint-disable-line react-hooks/exhaustive-deps

  const done = confirmedFill ?? confirmed;
  if (done && !onCancel) {
    return (
      <section className="sv-pos-card sv-pos-card--compact" aria-label="仓位记录已确认">
        <Badge tone="success"><Icon name="check" size={12} /> 已确认入账</Badge>
        <span className="sv-pos-card__caption">{`${instrument.name} ${done.side === 'buy' ? '买入' : '卖出'} ${formatCount(done.shares)} 股 @ ${formatScaledPrice(done.price_scaled, scale)}`}</span>
      </section>
    );
  }
  if ((dismissed || cancelled) && !onCancel) {
    return (
      <section className="sv-pos-card sv-pos-card--compact" aria-label="仓位记录已取消">
        <Badge>已取消</Badge>
        <span className="sv-pos-card__caption">{`未记录 ${instrument.name} 仓位变动`}</span>
        <Button size="sm" variant="ghost" onClick={() => (messageId !== null ? onRestore?.(messageId) : setCancelled(false))}>恢复填写</Button>
      </section>
    );
  }

  const inputs = { symbol, scale, mode, priceText, sharesText, holding, stopMode, stopPeriod, manualStopText, chain: periodChain };
  const price = parsePositivePrice(priceText, scale);
  const check = shareCheck(symbol, mode, sharesText, holding);
  const available = availableOf(holding);
  const buying = mode !== 'reduce';
  const auto = autoStop(periodChain, stopPeriod, price);
  const manualError = manualStopText.trim() ? manualStopError(manualStopText, price, scale) : undefined;

  const switchMode = (next: CardMode) => {
    setMode(next);
    setSharesText(String(sharesForMode(symbol, next, draft, holding)));
  };
  const cancel = () => {
    if (onCancel) onCancel();
    else if (messageId !== null) onDismiss?.(messageId);
    else setCancelled(true);
  };
  const confirm = async () => {
    const records = confirmRecords(inputs, tradeDate, Date.now());
    if (!records.ok) {
      toast.error(records.error);
      return;
    }
    setSubmitting(true);
    try {
      await onConfirm(records.value.fill, records.value.plan, messageId);
      setConfirmed(records.value.fill);
      onCancel?.();
    } catch (error) {
      errorToast(error);
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <section className="sv-pos-card" data-floating={onCancel ? true : undefined} aria-label={cardTitle(instrument.name, mode, draft, holding)}>
      <header className="sv-pos-card__head">
        <span className="sv-pos-card__title">{cardTitle(instrument.name, mode, draft, holding)}</span>
        <span className="sv-pos-card__rule sv-num">{`${symbol.code} · ${unitRuleText(symbol)}`}</span>
      </header>
      {held && <SegmentedControl<CardMode> aria-label="加仓或减仓" size="sm" block options={MODES} value={mode === 'reduce' ? 'reduce' : 'add'} onChange={switchMode} />}
      <Field label="成交价格（元）">
        <TextInput
          aria-label="成交价格"
          value={priceText}
          onChange={setPriceText}
          placeholder={lastPrice ? `输入成交均价（现价 ${formatScaledPrice(lastPrice, scale)}）` : '输入成交均价'}
          inputMode="decimal"
          suffix={!priceText.trim() && lastPrice ? <button type="button" className="sv-pos-card__fill" onClick={() => setPriceText(formatScaledPrice(lastPrice, scale))}>填现价</button> : undefined}
        />
      </Field>
      <Field label="成交股数（股）" error={sharesText.trim() && (held || buying) && !check.valid ? check.error : undefined}>
        <TextInput aria-label="成交股数" value={sharesText} onChange={setSharesText} inputMode="numeric" />
      </Field>
      {!buying && (
        <div className="sv-pos-card__sell">
          {!held ? (
            <span className="sv-up">本地账本暂无持仓，请先补录持仓</span>
          ) : available <= 0 ? (
            <span className="sv-up">{`T+1 今日锁仓 · ${holding?.total_shares ?? 0}股`}</span>
          ) : (
            <span className="sv-pos-card__muted">{`T+1 可卖 ${available} 股`}</span>
          )}
          <Button size="sm" variant="ghost" disabled={available <= 0} onClick={() => setSharesText(String(halfPositionShares(symbol, available)))}>半仓</Button>
          <Button size="sm" variant="ghost" disabled={available <= 0} onClick={() => setSharesText(String(available))}>全仓</Button>
        </div>
      )}
      {buying && (
        <div className="sv-pos-card__stop">
          <SegmentedControl<StopMode> aria-label="止损设置方式" size="sm" block options={STOP_MODES} value={stopMode} onChange={setStopMode} />
          {stopMode === 'auto' && (
            <>
              <SegmentedControl<Period> aria-label="自动止损周期" size="sm" options={STOP_PERIODS} value={stopPeriod} onChange={setStopPeriod} />
              <span className="sv-pos-card__muted">{autoStopEcho(stopPeriod, auto.stop, scale)}</span>
            </>
          )}
          {stopMode === 'manual' && (
            <Field label="手动止损价（元）" error={manualError}>
              <TextInput aria-label="手动止损价" value={manualStopText} onChange={setManualStopText} placeholder="输入低于买价的防守价" inputMode="decimal" />
            </Field>
          )}
        </div>
      )}
      <footer className="sv-pos-card__foot">
        <span className="sv-num">{estimateText(priceText, sharesText, scale)}</span>
        <Button size="sm" variant="ghost" disabled={submitting} onClick={cancel}>取消</Button>
        <Button size="sm" variant="primary" loading={submitting} disabled={confirmDisabled(inputs)} onClick={confirm}>
          {`确认 ${confirmLabel(mode, draft, sharesText, holding)}`}
        </Button>
      </footer>
    </section>
  );
}
