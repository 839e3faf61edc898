import { Receipt, ShieldCheck } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Badge, Button, Field, Icon, Popover, SegmentedControl, TextInput, toast } from '../kit';
import type { EntryWatchDraft, EntryWatchPlan, HoldingView, MonitorPlan, Symbol } from '../ipc/types';
import { formatCount, formatPercent, formatScaledPrice, parsePositivePrice, stopBasisLabel } from '../lib/format';
import {
  activationDraft, conditionText, currentDefence, defaultInvalidationText, defencePlan, distanceBps, manualDraft, nestAfterPrimary, nestOptions, purposeLabel, resumePrice,
  type NestChoice, type PrimaryPeriod,
} from './watch';
import { errorToast } from '../workspace/errorToast';

const showError = errorToast;

export interface EntryWatchDraftCardProps {
  draft: EntryWatchDraft;
  priceScale: number;
  messageId: number;
  activated?: boolean;
  onActivate(draft: EntryWatchDraft, messageId: number): Promise<unknown>;
  onOpenMonitor(): void;
}

/** An entry-watch proposal under a reply, turned into a monitored plan with "加入盯盘". */
export function EntryWatchDraftCard({ draft, priceScale, messageId, activated: activatedProp = false, onActivate, onOpenMonitor }: EntryWatchDraftCardProps) {
  const [cancelled, setCancelled] = useState(false);
  const [activated, setActivated] = useState(activatedProp);
  const [busy, setBusy] = useState(false);
  const [invalidation, setInvalidation] = useState(formatScaledPrice(draft.invalidation_price_scaled, priceScale));
  useEffect(() => setActivated((a) => a || activatedProp), [activatedProp]);
  const condition = conditionText(draft);
  if (activated) {
    return (
      <section className="sv-pos-card sv-pos-card--compact" aria-label="入场机会卡已加入盯盘">
        <div className="sv-pos-card__head">
          <span className="sv-pos-card__title">入场机会卡</span>
          <Badge tone="accent">已加入盯盘</Badge>
          <Button size="sm" variant="ghost" onClick={onOpenMonitor}>去盯盘看 →</Button>
        </div>
        <span className="sv-pos-card__muted">{`${condition} · 失效位 ${invalidation}`}</span>
      </section>
    );
  }
  if (cancelled) {
    return (
      <section className="sv-pos-card sv-pos-card--compact" aria-label="入场机会卡已取消">
        <span className="sv-pos-card__muted">已取消本次盯盘机会卡</span>
        <Button size="sm" variant="ghost" onClick={() => setCancelled(false)}>恢复</Button>
      </section>
    );
  }
  const activate = async () => {
    const checked = activationDraft(draft, invalidation, priceScale);
    if (!checked.ok) {
      toast.error(checked.error);
      return;
    }
    setBusy(true);
    try {
      await onActivate(checked.value, messageId);
      setActivated(true);
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="sv-pos-card" aria-label="入场机会卡">
      <div className="sv-pos-card__head">
        <span className="sv-pos-card__title">入场机会卡</span>
        <Badge tone="accent">{condition}</Badge>
        <span className="sv-pos-card__purpose">{purposeLabel(draft.purpose)}</span>
      </div>
      {draft.entry_reason && <div>依据：{draft.entry_reason}</div>}
      {draft.trigger_price_scaled !== null && <div>关注价：{formatScaledPrice(draft.trigger_price_scaled, priceScale)}</div>}
      {draft.target_condition && <div>目标：{draft.target_condition}</div>}
      <div className="sv-pos-card__row">
        <span>失效底线</span>
        <TextInput size="sm" aria-label="入场机会失效底线价" value={invalidation} onChange={setInvalidation} inputMode="decimal" />
      </div>
      <footer className="sv-pos-card__foot">
        <Button size="sm" variant="ghost" onClick={() => setCancelled(true)}>取消</Button>
        <Button size="sm" variant="primary" leading={<Icon name="eye" size={14} />} loading={busy} disabled={parsePositivePrice(invalidation, priceScale) === undefined} onClick={activate}>
          加入盯盘
        </Button>
      </footer>
    </section>
  );
}

export interface EntryWatchPlanCardProps {
  plan: EntryWatchPlan;
  priceScale: number;
  lastPrice?: number | null;
  onMarkBought(): void;
  onResume(invalidation: number | null): Promise<unknown>;
  onReplan(): void;
  onEnd(): void;
}

export function EntryWatchPlanCard({ plan, priceScale, lastPrice, onMarkBought, onResume, onReplan, onEnd }: EntryWatchPlanCardProps) {
  const broken = plan.status === 'broken';
  const [text, setText] = useState(formatScaledPrice(plan.invalidation_price_scaled, priceScale));
  useEffect(() => setText(formatScaledPrice(plan.invalidation_price_scaled, priceScale)), [plan.invalidation_price_scaled, priceScale]);
  const badge = plan.status === 'opportunity_hit' ? <Badge tone="accent">机会到位</Badge> : broken ? <Badge tone="danger">计划已破坏</Badge> : <Badge>自动盯盘中</Badge>;
  const distance = lastPrice && lastPrice > 0 ? ` (${formatPercent(distanceBps(plan.invalidation_price_scaled, lastPrice), true)})` : '';
  const resume = async () => {
    const checked = resumePrice(broken, text, priceScale, lastPrice);
    if (!checked.ok) {
      toast.error(checked.error);
      return;
    }
    try {
      await onResume(checked.value);
    } catch (error) {
      showError(error);
    }
  };
  return (
    <section className="sv-mon-box" aria-label="入场机会卡与观察计划">
      <div className="sv-pos-card__head">
        {badge}
        <span className="sv-pos-card__purpose">{purposeLabel(plan.purpose)}</span>
      </div>
      <div className="sv-thesis-stats">
        <Stat label="约定入场条件" value={conditionText(plan)} />
        <Stat label="关注参考价" value={plan.trigger_price_scaled !== null ? formatScaledPrice(plan.trigger_price_scaled, priceScale) : '按结构信号确认'} />
        <Stat label="失效底线位" value={`${formatScaledPrice(plan.invalidation_price_scaled, priceScale)}${distance}`} />
      </div>
      {plan.entry_reason && <div className="sv-mon-thesis-note">入场依据：{plan.entry_reason}</div>}
      {plan.target_condition && <div className="sv-mon-thesis-note">兑现目标：{plan.target_condition}</div>}
      {plan.invalidation_reason && <div className="sv-mon-thesis-note">破坏条件：{plan.invalidation_reason}</div>}
      <div className="sv-mon-actions">
        {!broken && <Button size="sm" variant="primary" leading={<Icon name="check" size={14} />} onClick={onMarkBought}>我已买入</Button>}
        {broken && (
          <>
            <span>新失效位</span>
            <TextInput size="sm" style={{ width: 86 }} aria-label="调整后失效底线价" value={text} onChange={setText} inputMode="decimal" />
          </>
        )}
        {plan.status !== 'watching' && <Button size="sm" variant="soft" onClick={resume}>继续盯</Button>}
        <Button size="sm" variant="soft" onClick={onReplan}>去 Chat 换计划</Button>
        <Button size="sm" variant="ghost" onClick={onEnd}>结束盯盘</Button>
      </div>
    </section>
  );
}

function Stat({ label, value }: { label: string; value: string }) {
  return (
    <div className="sv-thesis-stat">
      <span className="sv-thesis-stat__label">{label}</span>
      <span className="sv-thesis-stat__value sv-num">{value}</span>
    </div>
  );
}

const PRIMARY = (['1d', '30m', '5m'] as const).map((value) => ({ value, label: value }));
const SIGNALS = [
  { value: '1B' as const, label: '一买' },
  { value: '2B' as const, label: '二买' },
  { value: 'L2B' as const, label: '类二买' },
  { value: '3B' as const, label: '三买' },
  { value: 'any_buy' as const, label: '任意' },
];
const NEST_LABEL: Record<NestChoice, string> = { none: '不叠加', '30m': '叠加 30m', '5m': '叠加 5m' };

export interface EntryWatchEmptyCardProps {
  symbol: Symbol;
  priceScale: number;
  lastPrice?: number | null;
  onGoToChat(): void;
  onCreate(draft: EntryWatchDraft): Promise<unknown>;
}

export function EntryWatchEmptyCard({ symbol, priceScale, lastPrice, onGoToChat, onCreate }: EntryWatchEmptyCardProps) {
  const [form, setForm] = useState(false);
  const [primary, setPrimary] = useState<PrimaryPeriod>('30m');
  const [signal, setSignal] = useState<EntryWatchDraft['primary_signal']>('2B');
  const [nest, setNest] = useState<NestChoice>('5m');
  const [invalidation, setInvalidation] = useState(() => defaultInvalidationText(lastPrice, priceScale));
  const [reason, setReason] = useState('');
  const [busy, setBusy] = useState(false);
  const save = async () => {
    const checked = manualDraft(symbol, primary, signal, nest, invalidation, reason, priceScale);
    if (!checked.ok) {
      toast.error(checked.error);
      return;
    }
    setBusy(true);
    try {
      await onCreate(checked.value);
      setForm(false);
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="sv-mon-box" aria-label="入场机会卡空状态">
      <div className="sv-pos-card__head">
        <span className="sv-pos-card__title">入场机会卡</span>
        <Badge>未定计划</Badge>
      </div>
      {!form ? (
        <>
          <p className="sv-pos-card__muted">当前仅按 1d/30m 通用买点监控；制定入场机会卡后，代码将按约定级别与失效底线精准盯盘，到位或破坏时自动唤醒复核。</p>
          <div className="sv-mon-actions">
            <Button size="sm" variant="soft" onClick={onGoToChat}>去 Chat 让Pellion定计划</Button>
            <Button size="sm" variant="ghost" onClick={() => setForm(true)}>手动填写机会卡</Button>
          </div>
        </>
      ) : (
        <div className="sv-watch-form">
          <Field label="主周期">
            <SegmentedControl<PrimaryPeriod> size="sm" options={PRIMARY} value={primary} onChange={(p) => { setPrimary(p); setNest((n) => nestAfterPrimary(p, n)); }} />
          </Field>
          <Field label="买点">
            <SegmentedControl<EntryWatchDraft['primary_signal']> size="sm" options={SIGNALS} value={signal} onChange={setSignal} />
          </Field>
          <Field label="区间套">
            <SegmentedControl<NestChoice> size="sm" options={nestOptions(primary).map((value) => ({ value, label: NEST_LABEL[value] }))} value={nestOptions(primary).includes(nest) ? nest : 'none'} onChange={setNest} />
          </Field>
          <Field label="失效底线">
            <TextInput size="sm" style={{ width: 92 }} aria-label="手动失效底线价" value={invalidation} onChange={setInvalidation} inputMode="decimal" />
          </Field>
          <TextInput size="sm" aria-label="入场依据" value={reason} onChange={setReason} placeholder="一句话入场依据（可选，留空自动按条件填充）" />
          <div className="sv-mon-actions">
            <Button size="sm" variant="primary" loading={busy} onClick={save}>保存并开始盯盘</Button>
            <Button size="sm" variant="ghost" onClick={() => setForm(false)}>取消</Button>
          </div>
        </div>
      )}
    </section>
  );
}

const LEVELS = (['5m', '30m', '1d'] as const).map((value) => ({ value, label: value }));

export interface DefenseEditorProps {
  holding: HoldingView;
  label?: string;
  onSave(plan: MonitorPlan): Promise<unknown>;
}

/** Sets or clears a held position's stop and target, kept as its monitor plan. */
export function DefenseEditor({ holding, label = '调整防线', onSave }: DefenseEditorProps) {
  const [open, setOpen] = useState(false);
  const current = currentDefence(holding);
  const scale = holding.price_scale;
  const [level, setLevel] = useState<MonitorPlan['period']>(current.level);
  const [stopText, setStopText] = useState('');
  const [targetText, setTargetText] = useState('');
  const saving = useRef(false);
  const [busy, setBusy] = useState(false);
  const fingerprint = `${current.stop}|${current.target}|${current.level}`;
  const symbolKeyText = `${holding.symbol.code}.${holding.symbol.exchange}`;
  useEffect(() => setOpen(false), [symbolKeyText]);
  useEffect(() => {
    if (!open) return;
    setLevel(current.level);
    setStopText(current.stop !== null ? formatScaledPrice(current.stop, scale) : '');
    setTargetText(current.target !== null ? formatScaledPrice(current.target, scale) : '');
  }, [open, fingerprint, symbolKeyText]); // eslint-disable-line react-hooks/exhaustive-deps
  const submit = async (plan: MonitorPlan) => {
    if (saving.current) return;
    saving.current = true;
    setBusy(true);
    try {
      await onSave(plan);
      setOpen(false);
    } catch (error) {
      showError(error);
    } finally {
      saving.current = false;
      setBusy(false);
    }
  };
  const save = () => {
    const checked = defencePlan(holding, level, stopText, targetText);
    if (!checked.ok) toast.error(checked.error);
    else void submit(checked.value);
  };
  return (
    <Popover
      open={open}
      onOpenChange={setOpen}
      placement="bottom-end"
      aria-label={label}
      trigger={<Button size="sm" variant="soft" leading={<ShieldCheck size={14} />}>{label}</Button>}
    >
      <div className="sv-defense-editor">
        <Field label="防守级别">
          <SegmentedControl<MonitorPlan['period']> size="sm" options={LEVELS} value={level} onChange={setLevel} />
        </Field>
        <Field label="硬止损防守价">
          <div className="sv-pos-card__row">
            <TextInput size="sm" aria-label="盯盘硬止损防守价" value={stopText} onChange={setStopText} placeholder="跌破即触发止损告警" inputMode="decimal" />
            <Button size="sm" variant="ghost" onClick={() => setStopText(formatScaledPrice(holding.average_buy_price_scaled, scale))}>保本价</Button>
          </div>
        </Field>
        <Field label="目标价（可选）">
          <TextInput size="sm" aria-label="盯盘目标价" value={targetText} onChange={setTargetText} placeholder="到达即触发提醒" inputMode="decimal" />
        </Field>
        <div className="sv-mon-actions">
          <Button size="sm" variant="ghost" disabled={busy} onClick={() => void submit({ symbol: holding.symbol, period: level, stop_price_scaled: null, stop_basis: null, target_price_scaled: null })}>清空防线</Button>
          <Button size="sm" variant="primary" loading={busy} onClick={save}>保存防线</Button>
        </div>
      </div>
    </Popover>
  );
}

export interface HoldingDefenseCardProps {
  holding: HoldingView;
  onSavePlan(plan: MonitorPlan): Promise<unknown>;
  onRecordFill(): void;
  onGoToChat(): void;
  onGoToAccount(): void;
}

export function HoldingDefenseCard({ holding, onSavePlan, onRecordFill, onGoToChat, onGoToAccount }: HoldingDefenseCardProps) {
  const scale = holding.price_scale;
  const stop = holding.stop_price_scaled;
  const target = holding.monitor_plan?.target_price_scaled ?? null;
  let defence = stop === null ? '未设结构止损' : `${stopBasisLabel(holding.stop_basis ?? '')} ${formatScaledPrice(stop, scale)}`;
  if (stop !== null && holding.stop_distance_bps !== null) defence += ` (${formatPercent(holding.stop_distance_bps, true)})`;
  if (target !== null) defence += ` · 目标 ${formatScaledPrice(target, scale)}`;
  const thesis = holding.thesis;
  return (
    <section className="sv-mon-box" aria-label="持仓明细与止损防线">
      <div className="sv-pos-card__head">
        <span className="sv-pos-card__title">持仓与知行合一对照</span>
        {stop === null && <Badge tone="warning">未设止损</Badge>}
        {!thesis && <Button size="sm" variant="ghost" onClick={onGoToAccount}>去持仓完善计划</Button>}
      </div>
      <div className="sv-thesis-stats">
        <Stat label="持仓 / T+1可卖" value={`${formatCount(holding.total_shares)} / ${formatCount(holding.avail_shares)} 股`} />
        <Stat label="成本均价" value={formatScaledPrice(holding.average_buy_price_scaled, scale)} />
        <Stat label="硬止损 / 目标防线" value={defence} />
      </div>
      {thesis?.entry_reason && <div className="sv-mon-thesis-note">开仓依据：{thesis.entry_reason}</div>}
      {thesis?.target_condition && <div className="sv-mon-thesis-note">兑现条件：{thesis.target_condition}</div>}
      {thesis?.invalid_condition && <div className="sv-mon-thesis-note">失效止损：{thesis.invalid_condition}</div>}
      <div className="sv-mon-actions">
        <Button size="sm" variant="primary" leading={<Receipt size={14} />} onClick={onRecordFill}>记录减仓/清仓</Button>
        <DefenseEditor holding={holding} label={stop !== null ? '调整防线' : '设置硬止损'} onSave={onSavePlan} />
        <Button size="sm" variant="soft" onClick={onGoToChat}>去 Chat 深入聊</Button>
      </div>
    </section>
  );
}
