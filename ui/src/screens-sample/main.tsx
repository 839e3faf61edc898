import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../theme/tokens.css';
import '../workbench/workbench.css';
import { ConfirmHost, Toaster } from '../kit';
import { AccountPageView } from '../screens/account/AccountPage';
import { HoldingsImportDialog } from '../screens/account/HoldingsImportDialog';
import { SelectionPageView } from '../screens/selection/SelectionPage';
import { SettingsModal } from '../screens/settings/SettingsModal';
import { DEFAULT_SETTINGS, type UpdateStatus } from '../screens/settings/settingsLogic';
import { UpdateFloat } from '../screens/settings/UpdateFloat';
import { TrayGlanceView } from '../screens/tray/TrayGlanceView';
import type { AiStreamEvent, AlertCard, HoldingView, SelectionHit, ShellSnapshot, TrayGlanceSnapshot, TrayTransport } from '../ipc';
import { samplePayload } from '../chart/fixture';
import { KlinePanel } from '../chart/KlinePanel';
import { fillRow, holdingView } from '../test/rows';
import { ThemeProvider } from '../theme/ThemeProvider';

// A page that shows the screens with fixed sample data and no back end, for looking at them in both
// themes. "?view=settings|import|tray|account|selection" picks the screen, "?theme=dark|light" the theme; nothing is stored.
const params = new URLSearchParams(location.search);
const theme = params.get('theme') === 'dark' ? 'dark' : params.get('theme') === 'light' ? 'light' : 'system';
const view = params.get('view') ?? 'settings';
const resolved = <T,>(value: T) => Promise.resolve(value);

const UPDATE: UpdateStatus = {
  current_version: '0.1.3',
  checking: false,
  available: { version: '0.1.4', notes: '- 盯盘页支持批量导入持仓\n- 修复托盘速览的时钟', pub_date: null },
  step: { kind: 'downloading', downloaded: 3_145_728, total: 8_388_608 },
};

function SettingsSample() {
  const [open, setOpen] = useState(true);
  return (
    <>
      <UpdateFloat appUpdate={UPDATE} settingsOpen={open} dismissedVersion={null} onDismiss={() => undefined} onOpenDetails={() => setOpen(true)} />
      <SettingsModal
        workspace={{
          settings: { ...DEFAULT_SETTINGS, enabled_boards: ['sh_main', 'sz_main'] },
          open,
          setOpen,
          appUpdate: UPDATE,
          focusUpdate: false,
          clearFocusUpdate: () => undefined,
          checkAppUpdate: () => undefined,
          installAppUpdate: () => undefined,
          updateSettings: () => resolved(null),
          refreshAll: () => undefined,
          clearMarketCache: () => resolved(null),
          backupApp: () => resolved(null),
          restoreApp: () => resolved(null),
        }}
      />
    </>
  );
}

function ImportSample() {
  return (
    <HoldingsImportDialog
      open
      defaultTradeDate="2026-12-24"
      existingSymbols={['600000.SH', '300750.SZ']}
      onClose={() => undefined}
      onImport={() => resolved(3)}
      onAiParse={() => resolved({ rows: [] })}
    />
  );
}

const holding = (code: string, name: string, overrides: Partial<HoldingView>): HoldingView =>
  holdingView(code, { symbol: { exchange: code.startsWith('6') || code.startsWith('5') ? 'SH' : 'SZ', code }, name, weight_bps: 3000, ...overrides });

const FILLS = [
  fillRow(3, { trade_date: '2026-12-24', created_at: '2026-12-24T10:21:05', symbol: { exchange: 'SZ', code: '000001' }, name: '平安银行', shares: 2000, price_scaled: 1230, turnover_cents: 2_460_000 }),
  fillRow(2, { side: 'sell', shares: 500, price_scaled: 1120, turnover_cents: 560_000, realized_pnl_cents: 35_000 }),
  fillRow(1, { trade_date: '2026-12-22', created_at: '2026-12-22T14:02:40', symbol: { exchange: 'SZ', code: '300750' }, name: '宁德时代', side: 'sell', shares: 100, price_scaled: 19500, turnover_cents: 1_950_000, realized_pnl_cents: -12_000 }),
];

function AccountSample() {
  const holdings = [
    holding('600000', '浦发银行', { stop_price_scaled: 1000, stop_basis: 'breakeven', stop_distance_bps: -909, structure_summary: '30m 中枢上移，日线二买后的第一段上涨', thesis: { symbol: { exchange: 'SH', code: '600000' }, entry_period: '30m', entry_reason: '30m 二买底分型确认', purpose: 'main_trend', target_condition: '30m 背驰分批止盈', invalid_condition: '跌破中枢上沿', updated_at: '2026-12-23T14:20:00' } }),
    holding('000001', '平安银行', { total_shares: 2000, avail_shares: 1000, average_buy_price_scaled: 1230, last_price_scaled: 1210, floating_pnl_bps: -163 }),
    holding('300750', '宁德时代', { total_shares: 200, avail_shares: 200, average_buy_price_scaled: 19800, last_price_scaled: 21035, floating_pnl_bps: 624 }),
  ];
  const done = () => resolved(undefined);
  return (
    <div style={{ height: '100vh' }}>
      <AccountPageView
        accountPage={{ holdings, fills: FILLS, review_messages: [], calendar: {} }}
        shell={{ beijing_now: '2026-12-24 10:35:12', clock: { latest_trade_date: '2026-12-24' } } as unknown as ShellSnapshot}
        triggerAccountReview={done}
        stopAiRun={done}
        removeFill={done}
        openQuickFillModal={() => undefined}
        openEditFillModal={() => undefined}
        importHoldings={() => resolved(0)}
        aiParseHoldings={() => resolved({ rows: [] })}
        savePositionThesis={done}
        savePlan={done}
        draftThesis={() => resolved(null)}
        openChat={() => undefined}
      />
    </div>
  );
}

const selectionHit = (code: string, name: string, levels: string[], defense: number | null, change: number): SelectionHit => ({
  symbol: { exchange: code.startsWith('6') ? 'SH' : 'SZ', code },
  name,
  price_scale: 100,
  last_scaled: 1500 + Number(code.slice(-3)),
  change_bps: change,
  matched_levels: levels,
  resonance_count: levels.length,
  stage_label: '回试就绪',
  defense_price_scaled: defense,
  defense_distance_bps: defense === null ? null : 320,
  summary: levels.length > 1 ? '日线二买后 30m 回试不破前低' : '',
});

const chartSample = samplePayload(120);
const aiListeners = new Set<(event: AiStreamEvent) => void>();
const REVIEW = '**成色评估**：日线二买后 30m 回试不破前低，结构完整。\n\n- 防守位 14.50，跌破即失效\n- 放量站上 15.80 再考虑加仓';

/** Plays a short review over the sample's event stream, a few characters at a time. */
function streamReview(symbol: SelectionHit['symbol'], tradeDate: string) {
  const send = (event: AiStreamEvent) => aiListeners.forEach((listener) => listener(event));
  send({ kind: 'thinking', request_id: 'review-1', scope: { kind: 'stock', symbol, trade_date: tradeDate }, prompt: '[选股复核]', phase: 'answering', elapsed_ms: 0 });
  let at = 0;
  const timer = setInterval(() => {
    if (at < REVIEW.length) {
      send({ kind: 'text_delta', request_id: 'review-1', delta: REVIEW.slice(at, at + 8) });
      at += 8;
      return;
    }
    clearInterval(timer);
    send({ kind: 'finished', request_id: 'review-1', finish: 'completed', elapsed_ms: 900, error: null });
  }, 15);
}

function SelectionSample() {
  const hits = [
    selectionHit('600000', '浦发银行', ['1d 二买', '30m 三买'], 1450, 120),
    selectionHit('000001', '平安银行', ['1d 一买'], null, -80),
    selectionHit('300750', '宁德时代', ['1d 类二买', '30m 二买'], 1720, 0),
  ];
  return (
    <div style={{ height: '100vh' }}>
      <SelectionPageView
        transport={{
          scanSelection: () => resolved(hits),
          selectionIndexStatus: () =>
            resolved({ syncing: false, phase: 'idle', done: 0, total: 0, universe_count: 5120, indexed_count: 5098, last_synced_at: '2026-12-24 15:01:42', last_error: null }),
          syncSelectionIndex: () =>
            resolved({ syncing: true, phase: 'syncing_d1', done: 0, total: 5120, universe_count: 5120, indexed_count: 5098, last_synced_at: null, last_error: null }),
          loadStock: () => resolved(null),
          onStateChanged: () => resolved(() => undefined),
          startStockChat: (symbol, tradeDate) => {
            setTimeout(() => streamReview(symbol, tradeDate), 20);
            return resolved('review-1');
          },
          onAiStream: (listener) => {
            aiListeners.add(listener);
            return resolved(() => aiListeners.delete(listener));
          },
        }}
        shell={{ watchlist: [], clock: { latest_trade_date: '2026-12-24' } } as unknown as ShellSnapshot}
        selectStock={() => undefined}
        toggleWatchlist={() => resolved(undefined)}
        setWatchlistObserved={() => resolved(undefined)}
        stopAiRun={() => resolved(undefined)}
        renderChart={(_, period, onPeriodChange) => (
          <KlinePanel symbol={chartSample.symbol} period={period} onPeriodChange={onPeriodChange} loadPayload={() => resolved({ ...chartSample, period })} />
        )}
      />
    </div>
  );
}

const alert = (code: string, name: string, unread: boolean, badge: string, summary: string): AlertCard => ({
  symbol: { exchange: code.startsWith('6') ? 'SH' : 'SZ', code },
  name,
  unread,
  pool_label: unread ? '持仓' : '自选',
  badge_label: badge,
  triggered_at: '2026-12-24 10:3' + code.slice(-1) + ':00',
  summary,
  last_price_scaled: 1000 + Number(code.slice(-3)),
  price_scale: 100,
});

const TRAY: TrayGlanceSnapshot = {
  status: (params.get('status') as TrayGlanceSnapshot['status']) ?? 'intraday_unread',
  session_phase: params.get('status') === 'paused_or_closed' ? 'lunch' : 'trading',
  beijing_now: '2026-12-24 10:35:12',
  clock: { latest_trade_date: '2026-12-24' },
  is_post_close: false,
  holding_count: 3,
  total_market_value_cents: 38_652_300,
  daily_pnl_cents: 412_050,
  daily_pnl_bps: 108,
  valuation_complete: true,
  unread_count: 2,
  alerts: [
    alert('600000', '浦发银行', true, '跌破防守位', '现价跌破 10.80 防守位，请评估减仓'),
    alert('000001', '平安银行', true, '二买确认', '回踩不破前低，5 分钟级别二买成立'),
    alert('300750', '宁德时代', false, '放量突破', '放量突破近 20 日高点'),
    alert('600519', '贵州茅台', false, '三买', '中枢上移后回抽不入中枢'),
    alert('002594', '比亚迪', false, '止盈提示', '接近目标价 280.00'),
    alert('601318', '中国平安', false, '背驰', '30 分钟顶背驰'),
    alert('000858', '五粮液', false, '一买', '日线底背驰'),
  ],
};

const trayTransport: TrayTransport = {
  trayGlanceSnapshot: () => resolved(TRAY),
  markAllAlertsRead: () => resolved(0),
  markStockRead: () => resolved(true),
  trayWakeMain: () => resolved(null),
  trayResize: () => resolved(null),
  quitApp: () => resolved(null),
  hideTrayWindow: () => resolved(undefined),
  onStateChanged: () => resolved(() => undefined),
  onTrayShown: () => resolved(() => undefined),
  onReconnect: () => resolved(() => undefined),
};

if (view === 'tray') document.documentElement.dataset.surface = 'tray';
const container = document.getElementById('root');
if (!container) throw new Error('Missing #root container');
createRoot(container).render(
  <StrictMode>
    <ThemeProvider defaultTheme={theme} locale="zh-CN" cornerFallback={false}>
      {view === 'tray' ? (
        <TrayGlanceView transport={trayTransport} />
      ) : view === 'import' ? (
        <ImportSample />
      ) : view === 'account' ? (
        <AccountSample />
      ) : view === 'selection' ? (
        <SelectionSample />
      ) : (
        <SettingsSample />
      )}
      <Toaster />
      <ConfirmHost />
    </ThemeProvider>
  </StrictMode>,
);
