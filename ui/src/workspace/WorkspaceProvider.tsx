import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode, type RefObject } from 'react';
import { frameScheduler, RunStore, type RunsMap } from '../ai/runStore';
import { getTransport, type Transport } from '../ipc/transport';
import type * as T from '../ipc/types';
import { toast } from '../kit/toast';
import { sameSymbol } from '../lib/symbol';
import { errorToast } from './errorToast';
import { calendarMonthOf, initialSymbolOf } from './initial';
import { DEFAULT_RIGHT_CARDS, RIGHT_CARDS, RIGHT_CARDS_KEY, readRightCards, readSidebarCollapsed, SIDEBAR_KEY, writeStored, type RightCardId } from './storage';

export type ViewMode = 'stock' | 'monitor' | 'selection' | 'account';
export const FALLBACK_TRADE_DATE = '2026-11-27';
/** A lone "chat" change this soon after a full refresh was already covered by it. */
export const CHAT_AFTER_REFRESH_MS = 300;
/** The domains a state change can name; any other leaves every snapshot as it is. */
const STATE_DOMAINS: ReadonlySet<string> = new Set<T.StateDomain>(['market', 'personal', 'chat']);

export interface WorkspaceState {
  transport: Transport;
  shell?: T.ShellSnapshot;
  viewMode: ViewMode;
  sidebarCollapsed: boolean;
  selectedSymbol?: T.Symbol;
  selectedTradeDate?: string;
  stockStream?: T.StockStreamSnapshot;
  loadingStock: boolean;
  accountPage?: T.AccountPageSnapshot;
  calendarMonth: [number, number];
  enabledRightCards: RightCardId[];
  chartModalOpen: boolean;
  chartModalMode: 'chart' | 'projection';
  projectionSymbol?: T.Symbol;
  chartPeriod: T.Period;
  chartSymbol?: T.Symbol;
  chartViewingIndex: boolean;
  coreIndices: T.IndexSnapshot[];
  settingsModalOpen: boolean;
  quickFillOpen: boolean;
  quickFillSymbol?: T.Symbol;
  quickFillName?: string;
  editingFill?: T.FillRow;
  appUpdate?: T.UpdateStatus;
  dismissedUpdateVersion?: string;
  settingsFocusUpdate: boolean;
  searchInputRef: RefObject<HTMLInputElement | null>;
}

export interface WorkspaceActions {
  setViewMode(mode: ViewMode): void;
  openAccountView(): void;
  setSidebarCollapsed(collapsed: boolean): void;
  selectStock(symbol: T.Symbol, record?: boolean): Promise<void>;
  selectTradeDate(date: string): Promise<void>;
  toggleWatchlist(symbol: T.Symbol): Promise<void>;
  reorderWatchlist(symbols: T.Symbol[]): Promise<void>;
  setWatchlistObserved(symbol: T.Symbol, observed: boolean): Promise<void>;
  changeCalendarMonth(year: number, month: number): Promise<void>;
  toggleRightCard(id: RightCardId, on: boolean): void;
  resetRightCards(): void;
  setChartModalOpen(open: boolean): void;
  openProjectionModal(period?: T.Period, symbol?: T.Symbol): void;
  openChartAt(period: T.Period, symbol?: T.Symbol | null): void;
  returnChartToStock(): void;
  refreshCoreIndices(): Promise<void>;
  askStockAi(question: string): Promise<boolean>;
  triggerEventReview(eventId: number): Promise<void>;
  triggerAccountReview(): Promise<void>;
  stopAiRun(requestId: string): Promise<void>;
  submitFill(fill: T.FillRecord, plan?: T.MonitorPlan | null, sourceMessageId?: number | null): Promise<T.FillRecord>;
  editFill(fill: T.FillRecord): Promise<void>;
  removeFill(id: number): Promise<void>;
  markStockReadAndRefresh(symbol: T.Symbol): Promise<void>;
  openQuickFillModal(symbol?: T.Symbol, name?: string): void;
  closeQuickFillModal(): void;
  openEditFillModal(fill: T.FillRow): void;
  closeEditFillModal(): void;
  savePlan(plan: T.MonitorPlan): Promise<void>;
  savePositionThesis(thesis: T.PositionThesis): Promise<void>;
  activateEntryWatch(draft: T.EntryWatchDraft, sourceMessageId?: number | null): Promise<T.EntryWatchPlan>;
  resumeEntryWatch(symbol: T.Symbol, invalidationPriceScaled?: number | null): Promise<T.EntryWatchPlan | undefined>;
  deleteEntryWatch(symbol: T.Symbol, clearObserved: boolean): Promise<boolean>;
  importHoldings(rows: T.HoldingsImportRow[], mode: T.HoldingsImportMode): Promise<number>;
  updateSettings(settings: T.AppSettings): Promise<void>;
  setSettingsModalOpen(open: boolean): void;
  checkAppUpdate(): Promise<void>;
  installAppUpdate(): Promise<void>;
  dismissUpdatePrompt(): void;
  openUpdateSettings(): void;
  clearSettingsFocusUpdate(): void;
  handleNavigateEvent(target: T.NavigateTarget): void;
  refreshAll(): Promise<void>;
  refreshStockStream(symbol: T.Symbol, date?: string | null): Promise<T.StockStreamSnapshot>;
}

export type Workspace = WorkspaceState & WorkspaceActions;

const WorkspaceContext = createContext<Workspace | null>(null);
const RunsContext = createContext<RunStore | null>(null);

export function useWorkspace(): Workspace {
  const value = useContext(WorkspaceContext);
  if (!value) throw new Error('useWorkspace must be used within WorkspaceProvider');
  return value;
}

/** The active AI runs; a separate channel, so streamed text re-renders only its readers. */
export function useActiveAiRuns(): RunsMap {
  const store = useContext(RunsContext);
  if (!store) throw new Error('useActiveAiRuns must be used within WorkspaceProvider');
  return useSyncExternalStore(store.subscribe, store.getRuns, store.getRuns);
}

export interface WorkspaceProviderProps {
  transport?: Transport;
  initialViewMode?: ViewMode;
  children: ReactNode;
}

export function WorkspaceProvider({ transport: given, initialViewMode = 'stock', children }: WorkspaceProviderProps) {
  const transport = useMemo(() => given ?? getTransport(), [given]);
  const [shell, setShell] = useState<T.ShellSnapshot>();
  const [viewMode, setViewModeState] = useState<ViewMode>(initialViewMode);
  const [sidebarCollapsed, setSidebarCollapsedState] = useState(readSidebarCollapsed);
  const [selectedSymbol, setSelectedSymbol] = useState<T.Symbol>();
  const [selectedTradeDate, setSelectedTradeDate] = useState<string>();
  const [stockStream, setStockStream] = useState<T.StockStreamSnapshot>();
  const [loadingStock, setLoadingStock] = useState(false);
  const [accountPage, setAccountPage] = useState<T.AccountPageSnapshot>();
  const [calendarMonth, setCalendarMonth] = useState<[number, number]>([2026, 11]);
  const [enabledRightCards, setEnabledRightCards] = useState<RightCardId[]>(readRightCards);
  const [chartModalOpen, setChartModalOpenState] = useState(false);
  const [chartModalMode, setChartModalMode] = useState<'chart' | 'projection'>('chart');
  const [projectionSymbol, setProjectionSymbol] = useState<T.Symbol>();
  const [chartPeriod, setChartPeriod] = useState<T.Period>('30m');
  const [chartOverride, setChartOverride] = useState<T.Symbol>();
  const [coreIndices, setCoreIndices] = useState<T.IndexSnapshot[]>([]);
  const [settingsModalOpen, setSettingsModalOpen] = useState(false);
  const [quickFill, setQuickFill] = useState<{ open: boolean; symbol?: T.Symbol; name?: string }>({ open: false });
  const [editingFill, setEditingFill] = useState<T.FillRow>();
  const [appUpdate, setAppUpdate] = useState<T.UpdateStatus>();
  const [dismissedUpdateVersion, setDismissedUpdateVersion] = useState<string>();
  const [settingsFocusUpdate, setSettingsFocusUpdate] = useState(false);
  const searchInputRef = useRef<HTMLInputElement | null>(null);

  // What the asynchronous steps read at call time.
  const live = useRef({
    mounted: true,
    viewMode: initialViewMode,
    selectedSymbol: undefined as T.Symbol | undefined,
    selectedTradeDate: undefined as string | undefined,
    latestTradeDate: undefined as string | undefined,
    calendarMonth: [2026, 11] as [number, number],
    streamCounter: 0,
    selectionCounter: 0,
    refreshing: null as Promise<void> | null,
    refreshEndedAt: -Infinity,
    accountPage: undefined as T.AccountPageSnapshot | undefined,
  });
  const now = live.current;

  const setViewModeLive = (mode: ViewMode) => {
    now.viewMode = mode;
    setViewModeState(mode);
  };
  const setSymbolLive = (symbol: T.Symbol | undefined) => {
    now.selectedSymbol = symbol;
    setSelectedSymbol(symbol);
  };
  const setDateLive = (date: string | undefined) => {
    now.selectedTradeDate = date;
    setSelectedTradeDate(date);
  };
  const setAccountLive = (page: T.AccountPageSnapshot | undefined) => {
    now.accountPage = page;
    setAccountPage(page);
  };

  const refreshShell = useCallback(async () => {
    const next = await transport.shellSnapshot();
    if (!now.mounted) return next;
    const previous = now.latestTradeDate;
    const latest = next.clock?.latest_trade_date;
    // A new trading day carries the stream along when the user was viewing the previous latest day.
    if (previous !== undefined && latest && previous !== latest && now.selectedTradeDate === previous) setDateLive(latest);
    if (latest) now.latestTradeDate = latest;
    setShell(next);
    return next;
  }, [transport]);

  const refreshAccountPage = useCallback(
    async (month?: [number, number]) => {
      const page = await transport.accountPageSnapshot(month ?? now.calendarMonth);
      if (now.mounted) setAccountLive(page);
    },
    [transport],
  );

  const refreshStockStream = useCallback(
    async (symbol: T.Symbol, date?: string | null) => {
      const ticket = ++now.streamCounter;
      const stream = await transport.stockStreamSnapshot(symbol, date ?? null);
      const stillSelected = now.selectedSymbol === undefined || sameSymbol(now.selectedSymbol, symbol);
      if (now.mounted && ticket === now.streamCounter && stillSelected) {
        setStockStream(stream);
        setDateLive(stream.trade_date);
      }
      return stream;
    },
    [transport],
  );

  const refreshCoreIndices = useCallback(async () => {
    try {
      const list = await transport.indexSnapshots();
      if (now.mounted) setCoreIndices(list);
    } catch (error) {
      if (now.mounted) errorToast(error);
    }
  }, [transport]);

  const selectStock = useCallback(
    async (symbol: T.Symbol, record = false) => {
      const ticket = ++now.selectionCounter;
      const current = () => now.mounted && ticket === now.selectionCounter;
      setViewModeLive('stock');
      setSymbolLive(symbol);
      setDateLive(undefined);
      setChartOverride(undefined);
      setLoadingStock(true);
      try {
        await refreshStockStream(symbol);
        if (current()) setLoadingStock(false);
        if (record) await transport.recordSearchView(symbol);
        await transport.loadStock(symbol);
        const hadUnread = await transport.markStockRead(symbol);
        if (current() && sameSymbol(now.selectedSymbol, symbol)) {
          await Promise.all([refreshStockStream(symbol, now.selectedTradeDate), hadUnread ? refreshShell() : null]);
        }
      } catch (error) {
        if (current()) errorToast(error);
      } finally {
        if (current()) setLoadingStock(false);
      }
    },
    [transport, refreshStockStream, refreshShell],
  );

  const refreshAll = useCallback((): Promise<void> => {
    if (now.refreshing) return now.refreshing;
    const run = (async () => {
      const next = await refreshShell();
      if (now.viewMode === 'account' || now.viewMode === 'monitor') await refreshAccountPage();
      else if (now.selectedSymbol) await refreshStockStream(now.selectedSymbol, now.selectedTradeDate);
      else {
        const first = initialSymbolOf(next);
        if (first) {
          setSymbolLive(first);
          await refreshStockStream(first);
        }
      }
    })();
    const settled = run.finally(() => {
      now.refreshing = null;
      now.refreshEndedAt = performance.now();
    });
    now.refreshing = settled;
    return settled;
  }, [refreshShell, refreshAccountPage, refreshStockStream]);

  // The AI run store lives as long as the provider.
  const [runStore] = useState(
    () =>
      new RunStore({
        now: () => Date.now(),
        ...frameScheduler(),
        refreshAll: () => refreshAllRef.current(),
        toastDanger: (message) => toast.danger(message),
      }),
  );
  const refreshAllRef = useRef(refreshAll);
  refreshAllRef.current = refreshAll;

  // Start-up.
  useEffect(() => {
    now.mounted = true;
    document.documentElement.setAttribute('data-accent', 'pink');
    (async () => {
      try {
        const first = await refreshShell();
        if (!now.mounted) return;
        const month = calendarMonthOf(first.clock?.latest_trade_date);
        now.calendarMonth = month;
        setCalendarMonth(month);
        const symbol = initialSymbolOf(first);
        if (initialViewMode === 'account' || !symbol) {
          setViewModeLive('account');
          await refreshAccountPage(month);
        } else {
          setSymbolLive(symbol);
          await transport.markStockRead(symbol);
          if (now.mounted) await refreshStockStream(symbol);
        }
      } catch (error) {
        if (now.mounted) errorToast(error);
      }
    })();
    void refreshCoreIndices();
    return () => {
      now.mounted = false;
    };
    // Once per mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [transport]);

  // State changes: domains gather in a set and are drained one batch at a time.
  const pending = useRef(new Set<T.StateDomain>());
  const draining = useRef(false);
  const drain = useCallback(async () => {
    if (draining.current) return;
    draining.current = true;
    try {
      while (pending.current.size > 0 && now.mounted) {
        const batch = new Set(pending.current);
        pending.current.clear();
        const chatOnly = batch.size === 1 && batch.has('chat');
        if (chatOnly && (now.refreshing || performance.now() - now.refreshEndedAt < CHAT_AFTER_REFRESH_MS)) continue;
        const market = batch.has('market');
        if (market) void refreshCoreIndices();
        if (market || batch.has('personal')) await refreshShell();
        if (now.viewMode === 'account' || now.viewMode === 'monitor') await refreshAccountPage();
        else if (now.selectedSymbol) await refreshStockStream(now.selectedSymbol, now.selectedTradeDate);
      }
    } catch {
      // A failing re-read ends this drain quietly; what is queued waits for the next event.
    } finally {
      draining.current = false;
    }
  }, [refreshShell, refreshAccountPage, refreshStockStream, refreshCoreIndices]);

  const handleNavigateEvent = useCallback(
    (target: T.NavigateTarget) => {
      setSettingsModalOpen(false);
      if (target.target === 'account') {
        setViewModeLive('account');
        refreshAccountPage().catch(errorToast);
      } else void selectStock(target.symbol, false);
    },
    [selectStock, refreshAccountPage],
  );

  const navigateRef = useRef(handleNavigateEvent);
  navigateRef.current = handleNavigateEvent;
  const drainRef = useRef(drain);
  drainRef.current = drain;

  // Subscriptions for the provider's life.
  useEffect(() => {
    let released = false;
    const stops: (() => void)[] = [];
    const keep = (promise: Promise<() => void>) =>
      promise.then(
        (stop) => (released ? stop() : stops.push(stop)),
        () => {},
      );
    keep(
      transport.onStateChanged((domain) => {
        if (!STATE_DOMAINS.has(domain)) return;
        pending.current.add(domain);
        void drainRef.current();
      }),
    );
    // Events sent while the stream was away are gone for good: after each reconnect the page re-reads as
    // if every domain had changed, then lets go of the runs whose end it may have missed.
    keep(
      transport.onReconnect(() => {
        for (const domain of STATE_DOMAINS) pending.current.add(domain as T.StateDomain);
        void drainRef.current().then(() => runStore.releaseUnheard());
      }),
    );
    keep(transport.onNavigate((target) => navigateRef.current(target)));
    keep(transport.onUpdateStatus((status) => setAppUpdate(status)));
    keep(transport.onAiStream(runStore.handle));
    transport.updateStatus().then(
      (status) => !released && setAppUpdate(status),
      () => {},
    );
    return () => {
      released = true;
      stops.forEach((stop) => stop());
    };
  }, [transport, runStore]);

  useEffect(() => {
    runStore.activate();
    return () => runStore.dispose();
  }, [runStore]);

  // Ctrl+K / Cmd+K focuses the watchlist search box.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') {
        event.preventDefault();
        requestAnimationFrame(() => {
          const box = searchInputRef.current;
          if (box) {
            box.focus();
            box.select();
          }
        });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const tradeDateNow = () => now.selectedTradeDate ?? now.latestTradeDate;

  // After a write that went through, the write's result stands: a failing re-read is shown as its own
  // error and does not turn the write into a failure (a retry of a stored fill would book it twice).
  const reread = async (work: () => Promise<unknown>) => {
    try {
      await work();
    } catch (error) {
      if (now.mounted) errorToast(error);
    }
  };
  const refreshAllAfterWrite = () => reread(refreshAll);
  const refreshShellAfterWrite = () => reread(refreshShell);

  const withToast =
    <A extends unknown[]>(action: (...args: A) => Promise<unknown>) =>
    async (...args: A): Promise<void> => {
      try {
        await action(...args);
      } catch (error) {
        errorToast(error);
      }
    };

  const actions: WorkspaceActions = {
    setViewMode: (mode) => {
      setViewModeLive(mode);
      if (mode === 'account' || mode === 'monitor') refreshAccountPage().catch(errorToast);
    },
    openAccountView: () => actions.setViewMode('account'),
    setSidebarCollapsed: (collapsed) => {
      setSidebarCollapsedState(collapsed);
      writeStored(SIDEBAR_KEY, collapsed ? 'true' : 'false');
    },
    selectStock,
    selectTradeDate: withToast(async (date: string) => {
      if (now.selectedSymbol) await refreshStockStream(now.selectedSymbol, date);
    }),
    toggleWatchlist: withToast(async (symbol: T.Symbol) => {
      const inList = shell?.watchlist.some((row) => sameSymbol(row.symbol, symbol)) ?? false;
      if (inList) await transport.removeWatchlist(symbol);
      else await transport.addWatchlist(symbol);
      await refreshShellAfterWrite();
      if (inList) toast('已移出自选');
      else toast.success('已加入自选监控');
    }),
    reorderWatchlist: withToast(async (symbols: T.Symbol[]) => {
      await transport.reorderWatchlist(symbols);
      await refreshShellAfterWrite();
    }),
    setWatchlistObserved: withToast(async (symbol: T.Symbol, observed: boolean) => {
      await transport.setWatchlistObserved(symbol, observed);
      await refreshShellAfterWrite();
      toast.success(observed ? '已加入观察盯盘' : '已移出观察盯盘');
    }),
    changeCalendarMonth: withToast(async (year: number, month: number) => {
      now.calendarMonth = [year, month];
      setCalendarMonth([year, month]);
      const calendar = await transport.dailyPnlMonth(year, month);
      if (now.accountPage) setAccountLive({ ...now.accountPage, calendar });
    }),
    toggleRightCard: (id, on) => {
      const next = RIGHT_CARDS.map((card) => card.id).filter((card) => (card === id ? on : enabledRightCards.includes(card)));
      if (!next.some((card) => card !== 'holding')) {
        toast('至少保留 1 张常驻看板卡片');
        return;
      }
      setEnabledRightCards(next);
      writeStored(RIGHT_CARDS_KEY, JSON.stringify(next));
    },
    resetRightCards: () => {
      setEnabledRightCards([...DEFAULT_RIGHT_CARDS]);
      writeStored(RIGHT_CARDS_KEY, JSON.stringify(DEFAULT_RIGHT_CARDS));
    },
    setChartModalOpen: (open) => {
      if (open) {
        setChartModalMode('chart');
        setProjectionSymbol(undefined);
        setChartModalOpenState(true);
        void refreshCoreIndices();
      } else {
        setChartModalOpenState(false);
        setProjectionSymbol(undefined);
      }
    },
    openProjectionModal: (period, symbol) => {
      if (period) setChartPeriod(period);
      setProjectionSymbol(symbol);
      setChartModalMode('projection');
      setChartModalOpenState(true);
      void refreshCoreIndices();
    },
    openChartAt: (period, symbol) => {
      setChartPeriod(period);
      if (symbol !== undefined) setChartOverride(symbol ?? undefined);
      void refreshCoreIndices();
    },
    returnChartToStock: () => setChartOverride(undefined),
    refreshCoreIndices,
    askStockAi: async (question) => {
      const text = question.trim();
      const symbol = now.selectedSymbol;
      const date = tradeDateNow();
      if (!text || !symbol || !date) return false;
      return runStore.start({ kind: 'stock', symbol, trade_date: date }, text, () => transport.startStockChat(symbol, date, text));
    },
    triggerEventReview: async (eventId) => {
      const symbol = now.selectedSymbol;
      const date = tradeDateNow();
      if (!symbol || !date) return;
      const ok = await runStore.start({ kind: 'stock', symbol, trade_date: date }, 'Pellion点评', () =>
        transport.reviewStockEvent(symbol, date, eventId),
      );
      if (ok) await refreshStockStream(symbol, date).catch(errorToast);
    },
    triggerAccountReview: async () => {
      const date = now.latestTradeDate ?? FALLBACK_TRADE_DATE;
      await runStore.start({ kind: 'account', trade_date: date }, 'Pellion账户复盘', () => transport.startAccountReview());
    },
    stopAiRun: async (requestId) => {
      if (requestId.startsWith('pending:')) return;
      try {
        await transport.stopAiChat(requestId);
      } catch (error) {
        errorToast(error);
      }
    },
    submitFill: async (fill, plan, sourceMessageId) => {
      const stored = await transport.insertFill(fill, plan ?? null, sourceMessageId ?? null);
      await refreshAllAfterWrite();
      toast.success(fill.side === 'buy' ? '买入成交已记录' : '卖出成交已记录');
      return stored;
    },
    editFill: async (fill) => {
      await transport.updateFill(fill);
      await refreshAllAfterWrite();
      toast.success('成交记录已更新');
    },
    removeFill: async (id) => {
      await transport.deleteFill(id);
      await refreshAllAfterWrite();
      toast('成交记录已删除');
    },
    markStockReadAndRefresh: withToast(async (symbol: T.Symbol) => {
      await transport.markStockRead(symbol);
      await refreshShellAfterWrite();
      toast('已标记本票已读');
    }),
    openQuickFillModal: (symbol, name) => {
      const open = () => {
        if (now.mounted) setQuickFill({ open: true, symbol, name });
      };
      // The dialog limits a sell to the available shares of the account page, so it opens once that is known.
      if (now.accountPage) open();
      else refreshAccountPage().catch(errorToast).finally(open);
    },
    closeQuickFillModal: () => setQuickFill({ open: false }),
    openEditFillModal: (fill) => setEditingFill(fill),
    closeEditFillModal: () => setEditingFill(undefined),
    savePlan: async (plan) => {
      await transport.saveMonitorPlan(plan);
      await refreshAllAfterWrite();
      toast.success('监控布防计划已保存');
    },
    savePositionThesis: async (thesis) => {
      await transport.savePositionThesis(thesis);
      await reread(() => Promise.all([refreshAccountPage(), refreshShell()]));
      toast.success('知行合一档案已保存');
    },
    activateEntryWatch: async (draft, sourceMessageId) => {
      const plan = await transport.activateEntryWatch(draft, sourceMessageId ?? null);
      await refreshAllAfterWrite();
      toast.success('已加入盯盘「准备买入」观察计划');
      return plan;
    },
    resumeEntryWatch: async (symbol, price) => {
      try {
        const plan = await transport.resumeEntryWatch(symbol, price ?? null);
        await refreshAllAfterWrite();
        toast.success('已恢复入场机会盯盘');
        return plan;
      } catch (error) {
        errorToast(error);
        return undefined;
      }
    },
    deleteEntryWatch: async (symbol, clearObserved) => {
      try {
        const removed = await transport.deleteEntryWatch(symbol, clearObserved);
        await refreshAllAfterWrite();
        toast.success(clearObserved ? '已结束本次观察盯盘' : '已移除入场机会卡');
        return removed;
      } catch (error) {
        errorToast(error);
        return false;
      }
    },
    importHoldings: async (rows, mode) => {
      const count = await transport.importHoldings(rows, mode);
      await reread(() => Promise.all([refreshAccountPage(), refreshShell()]));
      toast.success(`已导入 ${count} 只持仓`);
      return count;
    },
    updateSettings: async (settings) => {
      await transport.saveSettings(settings);
      await refreshShellAfterWrite();
    },
    setSettingsModalOpen,
    checkAppUpdate: withToast(async () => {
      const status = await transport.checkAppUpdate();
      setAppUpdate(status);
      if (status.available) {
        setDismissedUpdateVersion(undefined);
        toast.success(`发现新版本 v${status.available.version}`);
      } else toast(`当前已是最新版本 (v${status.current_version})`);
    }),
    installAppUpdate: withToast(async () => {
      if (appUpdate?.available) await transport.installAppUpdate(appUpdate.available.version);
    }),
    dismissUpdatePrompt: () => setDismissedUpdateVersion(appUpdate?.available?.version),
    openUpdateSettings: () => {
      setSettingsFocusUpdate(true);
      setSettingsModalOpen(true);
    },
    clearSettingsFocusUpdate: () => setSettingsFocusUpdate(false),
    handleNavigateEvent,
    refreshAll,
    refreshStockStream,
  };

  const value: Workspace = {
    transport,
    shell,
    viewMode,
    sidebarCollapsed,
    selectedSymbol,
    selectedTradeDate,
    stockStream,
    loadingStock,
    accountPage,
    calendarMonth,
    enabledRightCards,
    chartModalOpen,
    chartModalMode,
    projectionSymbol,
    chartPeriod,
    chartSymbol: chartOverride ?? selectedSymbol,
    chartViewingIndex: chartOverride !== undefined,
    coreIndices,
    settingsModalOpen,
    quickFillOpen: quickFill.open,
    quickFillSymbol: quickFill.symbol,
    quickFillName: quickFill.name,
    editingFill,
    appUpdate,
    dismissedUpdateVersion,
    settingsFocusUpdate,
    searchInputRef,
    ...actions,
  };

  return (
    <RunsContext.Provider value={runStore}>
      <WorkspaceContext.Provider value={value}>{children}</WorkspaceContext.Provider>
    </RunsContext.Provider>
  );
}
