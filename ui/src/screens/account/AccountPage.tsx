// The account page: holdings and the fill ledger, each holding's "知行合一" archive, the AI check-up of the
// whole account and the holdings import. It keeps no data of its own; every change re-reads the snapshot.

import { Square, Upload } from 'lucide-react';
import { useEffect, useRef, useState, type CSSProperties, type MouseEvent } from 'react';
import { Badge, Button, confirm, EmptyState, Icon, ScrollArea, SegmentedControl, Table, type TableColumn } from '../../kit';
import type { AccountPageSnapshot, FillRow, HoldingView, ShellSnapshot } from '../../ipc';
import { DASH, formatCount, formatMoney, formatPercent, formatScaledPrice, formatSignedMoney, stopBasisLabel, timeOfDay, toneClass } from '../../lib/format';
import { symbolKey } from '../../lib/symbol';
import { ChatMessage } from '../../ai/ChatMessage';
import { PaneSplitter } from '../../workbench/PaneSplitter';
import { usePersistedWidth } from '../../workbench/widths';
import type { AiRun } from '../../ai/runStore';
import { errorToast } from '../../workspace/errorToast';
import { useActiveAiRuns, useWorkspace } from '../../workspace/WorkspaceProvider';
import { HoldingsImportDialog, type HoldingsImportDialogProps } from './HoldingsImportDialog';
import { ThesisPanel, type ThesisPanelProps } from './ThesisPanel';
import { accountCounts, checkupShown, deleteFillText, latestReview, selectedHolding, thesisUpdatedAt, type CheckupMemory } from './accountLogic';
import './account.css';

export interface AccountPageViewProps extends Omit<ThesisPanelProps, 'holding' | 'updatedAt'> {
  accountPage?: AccountPageSnapshot;
  shell?: ShellSnapshot;
  run?: AiRun;
  triggerAccountReview(): Promise<void>;
  stopAiRun(requestId: string): Promise<void>;
  removeFill(id: number): Promise<void>;
  openQuickFillModal(): void;
  openEditFillModal(fill: FillRow): void;
  importHoldings: HoldingsImportDialogProps['onImport'];
  aiParseHoldings: NonNullable<HoldingsImportDialogProps['onAiParse']>;
}

export const THESIS_WIDTH_KEY = 'strovant.portfolio_thesis_width';
const THESIS_MIN = 300;
const THESIS_MAX = 580;

export function AccountPageView(props: AccountPageViewProps) {
  const { accountPage, shell, run } = props;
  const holdings = accountPage?.holdings ?? [];
  const fills = accountPage?.fills ?? [];
  const reviews = accountPage?.review_messages ?? [];
  const [tab, setTab] = useState<'holdings' | 'fills'>('holdings');
  const [importOpen, setImportOpen] = useState(false);
  const [selectedKey, setSelectedKey] = useState<string>();
  const memory = useRef<CheckupMemory>(undefined);
  const [thesisWidth, setThesisWidth, resetThesisWidth] = usePersistedWidth(THESIS_WIDTH_KEY, 380, THESIS_MIN, THESIS_MAX);
  const selected = selectedHolding(holdings, selectedKey);
  const counts = accountCounts(holdings);

  const running = !!run && !run.settling;
  useEffect(() => {
    if (run && !run.settling && memory.current?.requestId !== run.requestId) {
      memory.current = { requestId: run.requestId, latestReviewId: latestReview(reviews)?.id ?? null };
    }
  }, [run, reviews]);
  const shown = checkupShown(run && { requestId: run.requestId, settling: run.settling, text: run.text }, memory.current, reviews);

  const onRowClick = (event: MouseEvent) => {
    const row = (event.target as Element).closest('tr');
    const key = row?.querySelector('[data-holding-key]')?.getAttribute('data-holding-key');
    if (key) setSelectedKey(key);
  };

  const deleteFill = async (fill: FillRow) => {
    const yes = await confirm({ title: '删除成交流水？', description: deleteFillText(fill), tone: 'danger', confirmText: '删除' });
    if (!yes) return;
    try {
      await props.removeFill(fill.id);
    } catch (error) {
      errorToast(error);
    }
  };

  const holdingColumns: ReadonlyArray<TableColumn<HoldingView>> = [
    {
      key: 'name',
      header: '标的',
      render: (h) => {
        const key = symbolKey(h.symbol);
        const isSelected = selected !== undefined && symbolKey(selected.symbol) === key;
        return (
          <button
            type="button"
            className="sv-holding-row-trigger"
            data-ctx={`holding:${h.symbol.exchange}.${h.symbol.code}`}
            data-ctx-name={h.name}
            data-holding-key={key}
            data-selected={isSelected ? 'true' : undefined}
            aria-pressed={isSelected}
            aria-label={`选中 ${h.name} 查看知行合一档案`}
          >
            <span className="sv-holding-row-trigger__name">
              {h.name}
              {!h.thesis && <Badge tone="warning">待补计划</Badge>}
            </span>
            <span className="sv-muted">{key}</span>
          </button>
        );
      },
    },
    {
      key: 'shares',
      header: '持仓 / 可卖',
      numeric: true,
      render: (h) => (
        <>
          <div>{formatCount(h.total_shares)} 股</div>
          <div className="sv-muted">可卖 {formatCount(h.avail_shares)}</div>
        </>
      ),
    },
    {
      key: 'price',
      header: '现价 / 成本',
      numeric: true,
      render: (h) => (
        <>
          <div>{h.last_price_scaled == null ? DASH : formatScaledPrice(h.last_price_scaled, h.price_scale)}</div>
          <div className="sv-muted">成本 {formatScaledPrice(h.average_buy_price_scaled, h.price_scale)}</div>
        </>
      ),
    },
    {
      key: 'pnl',
      header: '成本涨跌',
      numeric: true,
      render: (h) => <span className={toneClass(h.floating_pnl_bps)}>{formatPercent(h.floating_pnl_bps, true)}</span>,
    },
    {
      key: 'stop',
      header: '止损防线',
      numeric: true,
      render: (h) =>
        h.stop_price_scaled === null ? (
          <span className="sv-muted">未设</span>
        ) : (
          <>
            <Badge tone="neutral">
              {stopBasisLabel(h.stop_basis ?? '')} {formatScaledPrice(h.stop_price_scaled, h.price_scale)}
            </Badge>
            <div className="sv-muted">垫 {formatPercent(h.stop_distance_bps, true)}</div>
          </>
        ),
    },
  ];

  const fillColumns: ReadonlyArray<TableColumn<FillRow>> = [
    {
      key: 'name',
      header: '证券',
      render: (f) => (
        <div data-ctx={`fill:${f.id}`}>
          <div>{f.name}</div>
          <div className="sv-muted">{f.symbol.code}</div>
        </div>
      ),
    },
    {
      key: 'time',
      header: '时间',
      render: (f) => (
        <>
          <div>{f.trade_date}</div>
          <div className="sv-muted">{timeOfDay(f.created_at)}</div>
        </>
      ),
    },
    {
      key: 'side',
      header: '方向',
      render: (f) => (f.side === 'buy' ? <Badge tone="danger">买入</Badge> : <Badge tone="success">卖出</Badge>),
    },
    {
      key: 'price',
      header: '成交价 / 股数',
      numeric: true,
      render: (f) => (
        <>
          <div>{formatScaledPrice(f.price_scaled, f.price_scale)}</div>
          <div className="sv-muted">{formatCount(f.shares)} 股</div>
        </>
      ),
    },
    { key: 'turnover', header: '成交金额', numeric: true, render: (f) => formatMoney(f.turnover_cents) },
    {
      key: 'realized',
      header: '盈亏',
      numeric: true,
      render: (f) => <span className={toneClass(f.realized_pnl_cents)}>{f.realized_pnl_cents == null ? DASH : formatSignedMoney(f.realized_pnl_cents, true)}</span>,
    },
    {
      key: 'actions',
      header: '操作',
      align: 'end',
      render: (f) => (
        <span className="sv-fill-actions">
          <Button size="sm" variant="ghost" iconOnly aria-label={`编辑 ${f.name} 成交流水`} onClick={() => props.openEditFillModal(f)}>
            <Icon name="edit" size={16} />
          </Button>
          <Button size="sm" variant="ghost" iconOnly aria-label={`删除 ${f.name} 成交流水`} onClick={() => void deleteFill(f)}>
            <Icon name="trash" size={16} />
          </Button>
        </span>
      ),
    },
  ];

  return (
    <div className="sv-account">
      <header className="sv-account__top" data-drag-region="">
        <div className="sv-account__title" data-drag-region="">
          <h1>持仓管理</h1>
          <span className="sv-muted">
            持仓 {counts.holdings} 只 · 待补计划 {counts.withoutThesis} · 已设止损 {counts.withStop}
          </span>
        </div>
        <div className="sv-account__actions">
          <Button size="sm" variant="soft" leading={<Icon name="plus" size={16} />} onClick={() => props.openQuickFillModal()}>
            记录成交
          </Button>
          <Button size="sm" variant="soft" leading={<Upload size={16} />} onClick={() => setImportOpen(true)}>
            导入持仓
          </Button>
          {running ? (
            <Button size="sm" variant="soft" leading={<Square size={14} />} onClick={() => void props.stopAiRun(run.requestId)}>
              停止体检
            </Button>
          ) : (
            <Button size="sm" variant="accent" leading={<Icon name="sparkle" size={16} />} disabled={!!run} onClick={() => void props.triggerAccountReview()}>
              Pellion持仓体检
            </Button>
          )}
        </div>
      </header>
      <ScrollArea className="sv-account__scroll" label="账户资产与交易账本">
        {shown && (
          <section className="sv-checkup" aria-label="Pellion持仓体检">
            {shown.kind === 'run' ? (
              <ChatMessage
                from="assistant"
                scopeKind="account"
                streaming
                content={shown.run.text}
                phase={run?.phase}
                startedAtMs={run?.startedAtMs}
                thinkingPhaseStartedAtMs={run?.thinkingPhaseStartedAtMs}
                finish={run?.finish}
                elapsedMs={run?.elapsedMs}
                headerAction={
                  shown.run.settling ? undefined : (
                    <Button size="sm" variant="ghost" leading={<Square size={12} />} onClick={() => void props.stopAiRun(shown.run.requestId)}>
                      停止
                    </Button>
                  )
                }
              />
            ) : (
              <ChatMessage
                from="assistant"
                scopeKind="account"
                content={shown.review.content}
                createdAt={shown.review.created_at}
                finish={shown.review.finish}
                elapsedMs={shown.review.thinking_ms}
              />
            )}
          </section>
        )}
        <div className="sv-account__tabs">
          <SegmentedControl
            size="sm"
            aria-label="持仓与交易记录"
            options={[
              { value: 'holdings', label: `当前持仓 (${holdings.length})` },
              { value: 'fills', label: `历史交易记录 (${fills.length})` },
            ]}
            value={tab}
            onChange={(value) => setTab(value as 'holdings' | 'fills')}
          />
          <span className="sv-muted">仅展示个股参考成本与涨跌 %，账户资金盈亏以券商为准</span>
        </div>
        {tab === 'holdings' ? (
          <div
            className="sv-account__split"
            data-has-holdings={holdings.length > 0 ? 'true' : 'false'}
            style={{ '--sv-thesis-width': `${thesisWidth}px` } as CSSProperties}
          >
            <div className="sv-account__holdings" onClick={onRowClick}>
              <Table
                label="当前持仓明细"
                columns={holdingColumns}
                data={holdings}
                rowKey={(h) => symbolKey(h.symbol)}
                empty={<EmptyState size="sm" title="当前空仓" description="可通过顶部「记录成交」或「导入持仓」录入真实持仓" />}
              />
            </div>
            <PaneSplitter
              label="调整持仓表与知行合一档案宽度"
              direction="right"
              width={thesisWidth}
              minimum={THESIS_MIN}
              maximum={THESIS_MAX}
              onChange={setThesisWidth}
              onReset={resetThesisWidth}
            />
            {selected ? (
              <ThesisPanel
                holding={selected}
                updatedAt={() => thesisUpdatedAt(shell)}
                savePositionThesis={props.savePositionThesis}
                savePlan={props.savePlan}
                draftThesis={props.draftThesis}
                openChat={props.openChat}
              />
            ) : (
              <aside className="sv-thesis-panel sv-thesis-panel--empty" aria-label="知行合一持仓档案">
                <div className="sv-thesis-panel__label">知行合一档案 · 单票周期复核</div>
                <h2>暂无选中持仓</h2>
                <EmptyState
                  size="sm"
                  title="录入或导入持仓后自动启用"
                  description="选中任意持仓可维护「为什么买 / 仓位定位 / 兑现条件 / 失效止损」四问档案，并一键请Pellion按当前走势与成本价起草计划。"
                  actions={
                    <Button size="sm" variant="accent" onClick={() => setImportOpen(true)}>
                      导入持仓
                    </Button>
                  }
                />
              </aside>
            )}
          </div>
        ) : (
          <Table
            label="历史交易记录"
            columns={fillColumns}
            data={fills}
            rowKey="id"
            empty={<EmptyState size="sm" title="暂无历史交易记录" description="录入或导入持仓后将显示对应成交明细" />}
          />
        )}
      </ScrollArea>
      <HoldingsImportDialog
        open={importOpen}
        defaultTradeDate={shell?.clock.latest_trade_date ?? ''}
        existingSymbols={holdings.map((h) => symbolKey(h.symbol))}
        onClose={() => setImportOpen(false)}
        onImport={props.importHoldings}
        onAiParse={props.aiParseHoldings}
      />
    </div>
  );
}

/** The account page wired to the workspace and its account check-up run. */
export function AccountPage() {
  const workspace = useWorkspace();
  const runs = useActiveAiRuns();
  const { transport } = workspace;
  return (
    <AccountPageView
      accountPage={workspace.accountPage}
      shell={workspace.shell}
      run={runs.account}
      triggerAccountReview={workspace.triggerAccountReview}
      stopAiRun={workspace.stopAiRun}
      removeFill={workspace.removeFill}
      openQuickFillModal={() => workspace.openQuickFillModal()}
      openEditFillModal={workspace.openEditFillModal}
      importHoldings={workspace.importHoldings}
      aiParseHoldings={(input) => transport.aiParseHoldings(input)}
      savePositionThesis={workspace.savePositionThesis}
      savePlan={workspace.savePlan}
      draftThesis={(holding, period, purpose) => transport.aiDraftPositionThesis(holding.symbol, { entry_period: period, purpose })}
      openChat={(holding) => void workspace.selectStock(holding.symbol)}
    />
  );
}
