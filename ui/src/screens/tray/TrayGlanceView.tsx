// The tray glance: market state, account value and the day's alerts in a narrow window beside the tray
// icon. The host sizes that window from the heights this view reports.

import { ArrowUpRight, Clock3, MoonStar, Power, WifiOff } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from 'react';
import { Button, ContextMenu, MenuItem, copyText } from '../../kit';
import { focusWithoutScroll } from '../../kit/focus';
import { DASH, formatScaledPrice, timeOfDay } from '../../lib/format';
import { getTrayTransport, type TrayTransport } from '../../ipc';
import { sameSymbol } from '../../lib/symbol';
import {
  alertContextKey,
  alertOfContextKey,
  alertSummaryText,
  isEditableTarget,
  isIntraday,
  trayRestNotice,
  trayStatusLine,
  trayWallet,
  type AlertCard,
  type TrayGlanceSnapshot,
} from './trayLogic';
import { useLiveBeijingClock } from './useLiveBeijingClock';
import './tray.css';

const quiet = (promise: Promise<unknown> | undefined) => void promise?.catch(() => undefined);

function heightOf(element: HTMLElement | null): number {
  if (!element) return 0;
  return element.getBoundingClientRect().height || element.offsetHeight || 0;
}

function ProductMark() {
  return (
    <svg className="sv-tray-mark" width="22" height="22" viewBox="0 0 22 22" role="img" aria-label="Pellion">
      <rect width="22" height="22" rx="6" fill="var(--nx-bg-dark)" />
      <rect x="8.5" y="8.5" width="5" height="5" rx="1" fill="var(--nx-accent)" />
      <path d="M4.5 15.5 8 12l3 2 6-6.5M14 7.5h3v3" fill="none" stroke="var(--nx-paper, #fff)" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function TrayGlanceView({ transport = getTrayTransport() }: { transport?: TrayTransport }) {
  const [snapshot, setSnapshot] = useState<TrayGlanceSnapshot | null>(null);
  const [marking, setMarking] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [menuTarget, setMenuTarget] = useState<AlertCard | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const footer = useRef<HTMLElement>(null);
  const reported = useRef(0);
  const frame = useRef(0);
  const alive = useRef(true);
  const clock = useLiveBeijingClock(snapshot?.beijing_now);

  const refresh = useCallback(async () => {
    try {
      const next = await transport.trayGlanceSnapshot();
      if (alive.current) setSnapshot(next);
    } catch {
      // The last snapshot stays on screen.
    }
  }, [transport]);

  const report = useCallback(
    (force: boolean) => {
      const height = Math.ceil(heightOf(body.current) + heightOf(footer.current));
      if (height > 0 && (force || height !== reported.current)) {
        reported.current = height;
        quiet(transport.trayResize(height));
      }
    },
    [transport],
  );
  const reportNextFrame = useCallback(
    (force: boolean) => {
      cancelAnimationFrame(frame.current);
      frame.current = requestAnimationFrame(() => report(force));
    },
    [report],
  );

  useEffect(() => {
    alive.current = true;
    const unlisteners: Array<() => void> = [];
    const keep = (pending: Promise<() => void>) =>
      pending
        .then((unlisten) => (alive.current ? unlisteners.push(unlisten) : unlisten()))
        .catch(() => undefined);
    void refresh();
    keep(transport.onStateChanged(() => alive.current && void refresh()));
    // State changes sent while the event stream was away are lost: a reconnect reads the glance again.
    keep(transport.onReconnect(() => alive.current && void refresh()));
    keep(
      transport.onTrayShown(() => {
        if (!alive.current) return;
        focusWithoutScroll(root.current);
        reportNextFrame(true);
        void refresh();
      }),
    );
    return () => {
      alive.current = false;
      cancelAnimationFrame(frame.current);
      unlisteners.forEach((unlisten) => unlisten());
    };
  }, [transport, refresh, reportNextFrame]);

  const shown = snapshot !== null;
  useEffect(() => {
    if (shown) focusWithoutScroll(root.current);
  }, [shown]);

  useLayoutEffect(() => {
    if (!shown) return;
    report(false);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => reportNextFrame(false));
    if (body.current) observer.observe(body.current);
    if (footer.current) observer.observe(footer.current);
    return () => observer.disconnect();
  }, [shown, report, reportNextFrame]);

  const alertCount = snapshot?.alerts.length;
  const status = snapshot?.status;
  useEffect(() => {
    if (shown) reportNextFrame(false);
  }, [shown, alertCount, status, reportNextFrame]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) quiet(transport.hideTrayWindow());
    };
    const onNativeMenu = (event: globalThis.MouseEvent) => {
      if (!isEditableTarget(event.target)) event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    document.addEventListener('contextmenu', onNativeMenu);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('contextmenu', onNativeMenu);
    };
  }, [transport]);

  const openAlert = async (alert: AlertCard) => {
    try {
      if (alert.unread) await transport.markStockRead(alert.symbol);
      await transport.trayWakeMain({ target: 'stock', symbol: alert.symbol });
    } catch {
      // Waking the main window reports nothing here.
    }
  };

  const markAll = async () => {
    if (marking) return;
    setMarking(true);
    try {
      await transport.markAllAlertsRead();
      await refresh();
    } catch {
      // "全部已读" is offered again either way.
    } finally {
      if (alive.current) setMarking(false);
    }
  };

  const markOne = async (alert: AlertCard) => {
    try {
      await transport.markStockRead(alert.symbol);
      await refresh();
    } catch {
      // Nothing is shown.
    }
  };

  // Decides what a right click does before the menu sees it: the system menu on editable elements,
  // the alert menu on a card, and no menu at all elsewhere.
  const onContextMenuCapture = (event: MouseEvent) => {
    if (isEditableTarget(event.target)) {
      setMenuOpen(false);
      event.stopPropagation();
      return;
    }
    const key = (event.target as Element).closest?.('[data-ctx]')?.getAttribute('data-ctx');
    const alert = snapshot ? alertOfContextKey(key, snapshot.alerts) : undefined;
    if (alert) {
      setMenuTarget(alert);
      return;
    }
    setMenuOpen(false);
    event.preventDefault();
    event.stopPropagation();
  };

  const menuAlert =
    snapshot && isIntraday(snapshot.status) && menuTarget
      ? snapshot.alerts.find((alert) => sameSymbol(alert.symbol, menuTarget.symbol))
      : undefined;
  const menu = menuAlert ? (
    <>
      <MenuItem onSelect={() => void openAlert(menuAlert)}>在主窗口查看该票</MenuItem>
      {menuAlert.unread && <MenuItem onSelect={() => void markOne(menuAlert)}>标记已读</MenuItem>}
      <MenuItem onSelect={() => void copyText(alertSummaryText(menuAlert))}>复制异动摘要</MenuItem>
    </>
  ) : null;

  return (
    <ContextMenu menu={menu} open={menuOpen && !!menuAlert} onOpenChange={setMenuOpen} aria-label="速览异动快捷菜单">
      <div ref={root} className="sv-tray" tabIndex={-1} data-accent="pink" onContextMenuCapture={onContextMenuCapture}>
        {snapshot && (
          <>
            <div ref={body} className="sv-tray-body">
              <TrayHeader snapshot={snapshot} clock={clock} />
              <TrayWallet snapshot={snapshot} onOpen={() => quiet(transport.trayWakeMain({ target: 'account' }))} />
              {snapshot.status === 'offline' ? (
                <div className="sv-tray-offline sv-tray-block">
                  <span className="sv-tray-block__icon">
                    <WifiOff size={14} />
                  </span>
                  <div>
                    <div className="sv-tray-block__title">行情网络连接中断</div>
                    <div className="sv-tray-block__desc">后台正在自动重连腾讯行情源，恢复后继续实时盯防</div>
                  </div>
                </div>
              ) : isIntraday(snapshot.status) ? (
                <TrayAlerts snapshot={snapshot} marking={marking} onMarkAll={() => void markAll()} onOpen={(a) => void openAlert(a)} />
              ) : (
                <TrayRest snapshot={snapshot} />
              )}
            </div>
            <footer ref={footer} className="sv-tray-footer">
              <Button size="sm" variant="primary" className="sv-tray-footer__open" leading={<ArrowUpRight size={14} />} onClick={() => quiet(transport.trayWakeMain(null))}>
                打开主界面
              </Button>
              <span className="sv-tray-footer__spacer" />
              <Button size="sm" variant="ghost" leading={<Power size={14} />} onClick={() => quiet(transport.quitApp())}>
                退出
              </Button>
            </footer>
          </>
        )}
      </div>
    </ContextMenu>
  );
}

function TrayHeader({ snapshot, clock }: { snapshot: TrayGlanceSnapshot; clock: string }) {
  return (
    <header className="sv-tray-header">
      <ProductMark />
      <div className="sv-tray-brand">
        <div className="sv-tray-brand__name">Pellion</div>
        <div className="sv-tray-brand__status">
          <span className="sv-tray-dot" data-status={snapshot.status} />
          <span>{trayStatusLine(snapshot, clock)}</span>
        </div>
      </div>
    </header>
  );
}

function TrayWallet({ snapshot, onOpen }: { snapshot: TrayGlanceSnapshot; onOpen(): void }) {
  const wallet = trayWallet(snapshot);
  return (
    <button type="button" className="sv-tray-well nx-focusable" onClick={onOpen}>
      <span className="sv-tray-well__col">
        <span className="sv-tray-well__label">账户总市值 · 持仓 {snapshot.holding_count} 只</span>
        <span className="sv-tray-well__value sv-num">{wallet.value}</span>
      </span>
      <span className="sv-tray-well__col sv-tray-well__col--end">
        <span className="sv-tray-well__label">今日盈亏</span>
        <span className={`sv-tray-well__value sv-num ${wallet.toneClass}`}>{wallet.pnl}</span>
      </span>
    </button>
  );
}

function TrayAlerts({
  snapshot,
  marking,
  onMarkAll,
  onOpen,
}: {
  snapshot: TrayGlanceSnapshot;
  marking: boolean;
  onMarkAll(): void;
  onOpen(alert: AlertCard): void;
}) {
  return (
    <section className="sv-tray-section" aria-label="今日异动列表">
      <div className="sv-tray-section__head">
        <span className="sv-tray-section__title">最新异动 · 共 {snapshot.alerts.length} / 10 条</span>
        {snapshot.unread_count > 0 && (
          <Button size="sm" variant="ghost" disabled={marking} onClick={onMarkAll}>
            全部已读
          </Button>
        )}
      </div>
      {snapshot.alerts.length === 0 ? (
        <div className="sv-tray-empty">
          <div className="sv-tray-block__title">盘中实时巡航中</div>
          <div className="sv-tray-block__desc">当前暂无触发异动，持仓防线与右侧二三买点后台盯防中</div>
        </div>
      ) : (
        <div className="sv-tray-list">
          {snapshot.alerts.map((alert) => (
            <button
              type="button"
              key={`${alert.symbol.exchange}.${alert.symbol.code}`}
              className="sv-tray-card nx-focusable"
              data-unread={alert.unread ? 'true' : 'false'}
              data-ctx={alertContextKey(alert.symbol)}
              onClick={() => onOpen(alert)}
            >
              <span className="sv-tray-card__top">
                <span className="sv-tray-card__name">{alert.name}</span>
                <span className="sv-tray-card__code">{alert.symbol.code}</span>
                <span className="sv-tray-card__tag">{alert.pool_label}</span>
                <span className="sv-tray-card__tag sv-tray-card__tag--accent">{alert.badge_label}</span>
                <span className="sv-tray-card__time sv-num">{timeOfDay(alert.triggered_at)}</span>
              </span>
              <span className="sv-tray-card__bottom">
                <span className="sv-tray-card__summary">{alert.summary}</span>
                <span className="sv-tray-card__price sv-num">
                  {alert.last_price_scaled == null ? DASH : formatScaledPrice(alert.last_price_scaled, alert.price_scale)}
                </span>
              </span>
            </button>
          ))}
        </div>
      )}
    </section>
  );
}

function TrayRest({ snapshot }: { snapshot: TrayGlanceSnapshot }) {
  const notice = trayRestNotice(snapshot);
  return (
    <div className="sv-tray-rest sv-tray-block">
      <span className="sv-tray-block__icon">{notice.lunch ? <Clock3 size={14} /> : <MoonStar size={14} />}</span>
      <div>
        <div className="sv-tray-block__title">{notice.title}</div>
        <div className="sv-tray-block__desc">{notice.description}</div>
      </div>
    </div>
  );
}
