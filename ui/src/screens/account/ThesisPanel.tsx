// The "知行合一" archive of one holding: four questions, the hard stop and the target. A save stores the
// thesis and then the monitor plan the stop and target imply; an AI draft only fills the form.

import { useEffect, useRef, useState } from 'react';
import { ArrowRight } from 'lucide-react';
import { Badge, Button, Field, Icon, SegmentedControl, Textarea, TextInput, toast } from '../../kit';
import type { DraftPositionThesis, HoldingView, MonitorPlan, PositionThesis, Purpose } from '../../ipc';
import { formatScaledPrice, parseScaledPrice, stopBasisLabel } from '../../lib/format';
import { symbolKey } from '../../lib/symbol';
import { errorToast } from '../../workspace/errorToast';
import {
  checkThesisPrices,
  ENTRY_PERIODS,
  monitorPlanOf,
  savedCaption,
  thesisFormOf,
  thesisOf,
  thesisResetKey,
  type EntryPeriod,
  type ThesisForm,
} from './accountLogic';

export interface ThesisPanelProps {
  holding: HoldingView;
  updatedAt(): string;
  savePositionThesis(thesis: PositionThesis): Promise<void>;
  savePlan(plan: MonitorPlan): Promise<void>;
  draftThesis(holding: HoldingView, period: EntryPeriod, purpose: Purpose): Promise<{ draft: DraftPositionThesis } | null | undefined>;
  openChat(holding: HoldingView): void;
}

const PURPOSES: ReadonlyArray<{ value: Purpose; label: string }> = [
  { value: 'main_trend', label: '主升波段' },
  { value: 'swing_t', label: '波段做T' },
];


export function ThesisPanel({ holding, updatedAt, savePositionThesis, savePlan, draftThesis, openChat }: ThesisPanelProps) {
  const [form, setForm] = useState<ThesisForm>(() => thesisFormOf(holding));
  const [saving, setSaving] = useState(false);
  const [drafting, setDrafting] = useState(false);
  const generation = useRef(0);
  const current = useRef(holding);
  current.current = holding;
  const resetKey = thesisResetKey(holding);

  useEffect(() => {
    setForm(thesisFormOf(current.current));
    generation.current += 1;
    setDrafting(false);
  }, [resetKey]);

  const scale = holding.price_scale;
  const set = (patch: Partial<ThesisForm>) => setForm((previous) => ({ ...previous, ...patch }));

  const save = async () => {
    if (saving) return;
    const prices = checkThesisPrices(form.stopText, form.targetText, scale);
    if ('error' in prices) {
      toast.error(prices.error);
      return;
    }
    setSaving(true);
    try {
      await savePositionThesis(thesisOf(holding, form, updatedAt()));
      const plan = monitorPlanOf(holding, form.entryPeriod, prices.stop, prices.target);
      if (plan) await savePlan(plan);
    } catch (error) {
      errorToast(error);
    } finally {
      setSaving(false);
    }
  };

  const draft = async () => {
    if (drafting) return;
    const key = symbolKey(holding.symbol);
    const mine = ++generation.current;
    setDrafting(true);
    try {
      const answer = await draftThesis(holding, form.entryPeriod, form.purpose);
      if (!answer?.draft || generation.current !== mine || symbolKey(current.current.symbol) !== key) return;
      const { draft: d } = answer;
      const price = (text: string | null) => {
        const scaled = text ? parseScaledPrice(text, scale) : undefined;
        return scaled !== undefined && scaled > 0 ? formatScaledPrice(scaled, scale) : undefined;
      };
      setForm((previous) => ({
        ...previous,
        entryReason: d.entry_reason,
        targetCondition: d.target_condition,
        invalidCondition: d.invalid_condition,
        stopText: price(d.stop_price) ?? previous.stopText,
        targetText: price(d.target_price) ?? previous.targetText,
      }));
      toast.success('已按当前选定级别与用途填入草稿，可修改后保存');
    } catch (error) {
      if (generation.current === mine) errorToast(error);
    } finally {
      if (generation.current === mine) setDrafting(false);
    }
  };

  const stopHint =
    holding.stop_price_scaled === null
      ? '未设硬止损（盘中破位不会触发止损告警）'
      : `当前止损：${stopBasisLabel(holding.stop_basis ?? '')} ${formatScaledPrice(holding.stop_price_scaled, scale)}`;

  return (
    <section className="sv-thesis-panel" aria-label="知行合一四问档案">
      <header className="sv-thesis-panel__head">
        <div className="sv-thesis-panel__title">
          <strong>{holding.name}</strong>
          <span className="sv-muted">{symbolKey(holding.symbol)}</span>
          {holding.thesis ? <Badge tone="success">已建档案</Badge> : <Badge tone="warning">待补计划</Badge>}
        </div>
        <div className="sv-thesis-panel__actions">
          <Button size="sm" variant="soft" trailing={<ArrowRight size={14} />} onClick={() => openChat(holding)}>
            去 Chat
          </Button>
          <Button size="sm" variant="accent" leading={<Icon name="sparkle" size={14} />} loading={drafting} disabled={saving} onClick={() => void draft()}>
            Pellion起草
          </Button>
        </div>
      </header>
      {holding.structure_summary && (
        <div className="sv-thesis-panel__structure">
          <div className="sv-thesis-panel__label">当下结构</div>
          <div>{holding.structure_summary}</div>
        </div>
      )}
      <div className="sv-thesis-panel__choices">
        <div>
          <div className="sv-thesis-panel__label">开仓级别</div>
          <SegmentedControl
            size="sm"
            aria-label="开仓级别"
            options={ENTRY_PERIODS.map((value) => ({ value, label: value }))}
            value={form.entryPeriod}
            onChange={(value) => set({ entryPeriod: value as EntryPeriod })}
          />
        </div>
        <div>
          <div className="sv-thesis-panel__label">持仓用途</div>
          <SegmentedControl size="sm" aria-label="持仓用途" options={PURPOSES} value={form.purpose} onChange={(value) => set({ purpose: value as Purpose })} />
        </div>
      </div>
      <Field label="开仓依据">
        <Textarea minRows={2} maxRows={3} autoGrow disabled={saving} value={form.entryReason} onChange={(entryReason) => set({ entryReason })} placeholder="例如：30m 二买底分型确认，回踩前中枢上沿不破" />
      </Field>
      <Field label="兑现条件">
        <Textarea minRows={2} maxRows={3} autoGrow disabled={saving} value={form.targetCondition} onChange={(targetCondition) => set({ targetCondition })} placeholder="例如：30m 向上离开段出现背驰，或触及前高压力分批止盈" />
      </Field>
      <Field label="失效条件" hint={stopHint}>
        <Textarea minRows={2} maxRows={3} autoGrow disabled={saving} value={form.invalidCondition} onChange={(invalidCondition) => set({ invalidCondition })} placeholder="例如：有效跌破 30m 中枢上沿且反抽不过即无条件止损" />
      </Field>
      <div className="sv-thesis-panel__prices">
        <Field label="硬止损防守价">
          <TextInput size="sm" block inputMode="decimal" aria-label="硬止损防守价" disabled={saving} value={form.stopText} onChange={(stopText) => set({ stopText })} placeholder="跌破即触发盯盘告警" />
        </Field>
        <Button size="sm" variant="ghost" disabled={saving} onClick={() => set({ stopText: formatScaledPrice(holding.average_buy_price_scaled, scale) })}>
          填保本价
        </Button>
        <Field label="目标价（可选）">
          <TextInput size="sm" block inputMode="decimal" aria-label="目标价" disabled={saving} value={form.targetText} onChange={(targetText) => set({ targetText })} placeholder="到达提醒" />
        </Field>
      </div>
      <footer className="sv-thesis-panel__foot">
        <span className="sv-muted">{savedCaption(holding.thesis?.updated_at)}</span>
        <Button variant="primary" size="sm" loading={saving} disabled={drafting} onClick={() => void save()}>
          保存知行合一档案
        </Button>
      </footer>
    </section>
  );
}
