import { EVENT_NAMES, invokeCommand, listenEvent, listenReconnect } from './bridge';
import { windowCommand } from './shell';
import type * as T from './types';

type Unlisten = () => void;
type Sub<P> = (callback: (payload: P) => void) => Promise<Unlisten>;

/** The main window's client: one method per command, optional arguments sent as null. */
export interface Transport {
  shellSnapshot(): Promise<T.ShellSnapshot>;
  searchSecurities(query: string): Promise<T.SearchHit[]>;
  recordSearchView(symbol: T.Symbol): Promise<null>;
  addWatchlist(symbol: T.Symbol): Promise<boolean>;
  removeWatchlist(symbol: T.Symbol): Promise<boolean>;
  reorderWatchlist(symbols: T.Symbol[]): Promise<null>;
  setWatchlistObserved(symbol: T.Symbol, observed: boolean): Promise<boolean>;
  scanSelection(query: T.SelectionQuery): Promise<T.SelectionHit[]>;
  selectionIndexStatus(): Promise<T.SelectionIndexStatus>;
  syncSelectionIndex(): Promise<T.SelectionIndexStatus>;
  accountPageSnapshot(month?: [number, number] | null): Promise<T.AccountPageSnapshot>;
  dailyPnlMonth(year: number, month: number): Promise<T.PnlMonth>;
  loadStock(symbol: T.Symbol): Promise<null>;
  stockStreamSnapshot(symbol: T.Symbol, tradeDate?: string | null): Promise<T.StockStreamSnapshot>;
  markStockRead(symbol: T.Symbol): Promise<boolean>;
  insertFill(fill: T.FillRecord, plan?: T.MonitorPlan | null, sourceMessageId?: number | null): Promise<T.FillRecord>;
  updateFill(fill: T.FillRecord): Promise<null>;
  deleteFill(id: number): Promise<null>;
  saveMonitorPlan(plan: T.MonitorPlan): Promise<null>;
  savePositionThesis(thesis: T.PositionThesis): Promise<null>;
  activateEntryWatch(draft: T.EntryWatchDraft, sourceMessageId?: number | null): Promise<T.EntryWatchPlan>;
  resumeEntryWatch(symbol: T.Symbol, invalidationPriceScaled?: number | null): Promise<T.EntryWatchPlan>;
  deleteEntryWatch(symbol: T.Symbol, clearObserved: boolean): Promise<boolean>;
  importHoldings(rows: T.HoldingsImportRow[], mode: T.HoldingsImportMode): Promise<number>;
  aiParseHoldings(input: { text?: string | null; image_data_url?: string | null }): Promise<{ rows: T.ParsedHoldingView[] }>;
  aiDraftPositionThesis(
    symbol: T.Symbol,
    options?: { entry_period?: T.PositionThesis['entry_period'] | null; purpose?: T.Purpose | null },
  ): Promise<{ draft: T.DraftPositionThesis }>;
  chartPayload(symbol: T.Symbol, period: T.Period): Promise<T.ChartPayload>;
  indexSnapshots(): Promise<T.IndexSnapshot[]>;
  startStockChat(symbol: T.Symbol, tradeDate: string, question: string): Promise<string>;
  reviewStockEvent(symbol: T.Symbol, tradeDate: string, eventId: number): Promise<string>;
  monitorReviews(symbol: T.Symbol): Promise<T.MonitorReviewRow[]>;
  startMonitorReview(symbol: T.Symbol, eventId?: number | null, triggerSummary?: string | null): Promise<string>;
  trendProjection(symbol: T.Symbol, period: T.Period): Promise<T.TrendProjectionRow | null>;
  startTrendProjection(symbol: T.Symbol, period: T.Period): Promise<string>;
  startAccountReview(): Promise<string>;
  stopAiChat(requestId: string): Promise<boolean>;
  updateStatus(): Promise<T.UpdateStatus>;
  checkAppUpdate(): Promise<T.UpdateStatus>;
  installAppUpdate(version: string): Promise<null>;
  saveSettings(settings: T.AppSettings): Promise<null>;
  clearMarketCache(): Promise<null>;
  backupApp(path: string): Promise<null>;
  restoreApp(path: string): Promise<null>;
  onAiStream: Sub<T.AiStreamEvent>;
  onStateChanged: Sub<T.StateDomain>;
  onNavigate: Sub<T.NavigateTarget>;
  onUpdateStatus: Sub<T.UpdateStatus>;
  /** Each reconnect of the event stream, after which events sent meanwhile are lost. */
  onReconnect(callback: () => void): Promise<Unlisten>;
}

/** The tray surface's client. */
export interface TrayTransport {
  trayGlanceSnapshot(): Promise<T.TrayGlanceSnapshot>;
  markAllAlertsRead(): Promise<number>;
  markStockRead(symbol: T.Symbol): Promise<boolean>;
  trayWakeMain(navigate?: T.NavigateTarget | null): Promise<null>;
  trayResize(height: number): Promise<null>;
  quitApp(): Promise<null>;
  hideTrayWindow(): Promise<void>;
  onStateChanged: Sub<T.StateDomain>;
  onTrayShown(callback: () => void): Promise<Unlisten>;
  /** Each reconnect of the event stream, after which events sent meanwhile are lost. */
  onReconnect(callback: () => void): Promise<Unlisten>;
}

const call = invokeCommand;
const or = <V>(value: V | undefined): V | null => (value === undefined ? null : value);

export function createTransport(): Transport {
  return {
    shellSnapshot: () => call('shell_snapshot'),
    searchSecurities: (query) => call('search_securities', { query }),
    recordSearchView: (symbol) => call('record_search_view', { symbol }),
    addWatchlist: (symbol) => call('add_watchlist', { symbol }),
    removeWatchlist: (symbol) => call('remove_watchlist', { symbol }),
    reorderWatchlist: (symbols) => call('reorder_watchlist', { symbols }),
    setWatchlistObserved: (symbol, observed) => call('set_watchlist_observed', { symbol, observed }),
    scanSelection: (query) => call('scan_selection', { query }),
    selectionIndexStatus: () => call('selection_index_status'),
    syncSelectionIndex: () => call('sync_selection_index'),
    accountPageSnapshot: (month) => call('account_page_snapshot', { month: or(month) }),
    dailyPnlMonth: (year, month) => call('daily_pnl_month', { year, month }),
    loadStock: (symbol) => call('load_stock', { symbol }),
    stockStreamSnapshot: (symbol, tradeDate) => call('stock_stream_snapshot', { symbol, tradeDate: or(tradeDate) }),
    markStockRead: (symbol) => call('mark_stock_read', { symbol }),
    insertFill: (fill, plan, sourceMessageId) =>
      call('insert_fill', { fill, plan: or(plan), sourceMessageId: or(sourceMessageId) }),
    updateFill: (fill) => call('update_fill', { fill }),
    deleteFill: (id) => call('delete_fill', { id }),
    saveMonitorPlan: (plan) => call('save_monitor_plan', { plan }),
    savePositionThesis: (thesis) => call('save_position_thesis', { thesis }),
    activateEntryWatch: (draft, sourceMessageId) =>
      call('activate_entry_watch', { draft, sourceMessageId: or(sourceMessageId) }),
    resumeEntryWatch: (symbol, invalidationPriceScaled) =>
      call('resume_entry_watch', { symbol, invalidationPriceScaled: or(invalidationPriceScaled) }),
    deleteEntryWatch: (symbol, clearObserved) => call('delete_entry_watch', { symbol, clearObserved }),
    importHoldings: (rows, mode) => call('import_holdings', { rows, mode }),
    aiParseHoldings: (input) =>
      call('ai_parse_holdings', { text: or(input.text), imageDataUrl: or(input.image_data_url) }),
    aiDraftPositionThesis: (symbol, options) =>
      call('ai_draft_position_thesis', {
        symbol,
        entryPeriod: or(options?.entry_period),
        purpose: or(options?.purpose),
      }),
    chartPayload: (symbol, period) => call('chart_payload', { symbol, period }),
    indexSnapshots: () => call('index_snapshots'),
    startStockChat: (symbol, tradeDate, question) => call('start_stock_chat', { symbol, tradeDate, question }),
    reviewStockEvent: (symbol, tradeDate, eventId) => call('review_stock_event', { symbol, tradeDate, eventId }),
    monitorReviews: (symbol) => call('monitor_reviews', { symbol }),
    startMonitorReview: (symbol, eventId, triggerSummary) =>
      call('start_monitor_review', { symbol, eventId: or(eventId), triggerSummary: or(triggerSummary) }),
    trendProjection: (symbol, period) => call('trend_projection', { symbol, period }),
    startTrendProjection: (symbol, period) => call('start_trend_projection', { symbol, period }),
    startAccountReview: () => call('start_account_review'),
    stopAiChat: (requestId) => call('stop_ai_chat', { requestId }),
    updateStatus: () => call('update_status'),
    checkAppUpdate: () => call('check_app_update'),
    installAppUpdate: (version) => call('install_app_update', { version }),
    saveSettings: (settings) => call('save_settings', { settings }),
    clearMarketCache: () => call('clear_market_cache'),
    backupApp: (path) => call('backup_app', { path }),
    restoreApp: (path) => call('restore_app', { path }),
    onAiStream: (callback) => listenEvent(EVENT_NAMES.aiStream, callback),
    onStateChanged: (callback) => listenEvent(EVENT_NAMES.stateChanged, callback),
    onNavigate: (callback) => listenEvent(EVENT_NAMES.navigate, callback),
    onUpdateStatus: (callback) => listenEvent(EVENT_NAMES.updateStatus, callback),
    onReconnect: (callback) => listenReconnect(callback),
  };
}

export function createTrayTransport(): TrayTransport {
  return {
    trayGlanceSnapshot: () => call('tray_glance_snapshot'),
    markAllAlertsRead: () => call('mark_all_alerts_read'),
    markStockRead: (symbol) => call('mark_stock_read', { symbol }),
    trayWakeMain: (navigate) => call('tray_wake_main', { navigate: or(navigate) }),
    trayResize: (height) => call('tray_resize', { height }),
    quitApp: () => call('quit_app'),
    hideTrayWindow: async () => windowCommand('hide'),
    onStateChanged: (callback) => listenEvent(EVENT_NAMES.stateChanged, callback),
    onTrayShown: (callback) => listenEvent(EVENT_NAMES.trayShown, () => callback()),
    onReconnect: (callback) => listenReconnect(callback),
  };
}

let mainTransport: Transport | null = null;
let trayTransport: TrayTransport | null = null;

/** The page's one main-window client, built on first use. */
export function getTransport(): Transport {
  return (mainTransport ??= createTransport());
}

/** The page's one tray-surface client, built on first use. */
export function getTrayTransport(): TrayTransport {
  return (trayTransport ??= createTrayTransport());
}
