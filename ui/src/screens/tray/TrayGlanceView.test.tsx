import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TrayTransport } from '../../ipc';
import { TrayGlanceView } from './TrayGlanceView';
import { alertOfContextKey, trayStatusLine, trayWallet, type AlertCard, type TrayGlanceSnapshot } from './trayLogic';

const alert = (code: string, unread = false): AlertCard => ({
  symbol: { exchange: 'SH', code },
  name: `股票${code}`,
  unread,
  pool_label: '持仓',
  badge_label: '二买',
  triggered_at: '2026-12-24 10:31:05',
  summary: '放量突破',
  last_price_scaled: 1234,
  price_scale: 100,
});

const snapshotWith = (overrides: Partial<TrayGlanceSnapshot> = {}): TrayGlanceSnapshot => ({
  status: 'intraday_normal',
  session_phase: 'trading',
  beijing_now: '2026-12-24 10:32:00',
  clock: { latest_trade_date: '2026-12-24' },
  is_post_close: false,
  valuation_complete: true,
  total_market_value_cents: 12_345_600,
  daily_pnl_cents: 12_300,
  daily_pnl_bps: 125,
  holding_count: 3,
  unread_count: 0,
  alerts: [],
  ...overrides,
});

function transportWith(snapshot: TrayGlanceSnapshot) {
  const transport = {
    trayGlanceSnapshot: vi.fn().mockResolvedValue(snapshot),
    markAllAlertsRead: vi.fn().mockResolvedValue(undefined),
    markStockRead: vi.fn().mockResolvedValue(undefined),
    trayWakeMain: vi.fn().mockResolvedValue(undefined),
    trayResize: vi.fn().mockResolvedValue(undefined),
    quitApp: vi.fn().mockResolvedValue(undefined),
    hideTrayWindow: vi.fn().mockResolvedValue(undefined),
    onStateChanged: vi.fn().mockResolvedValue(() => undefined),
    onTrayShown: vi.fn().mockResolvedValue(() => undefined),
    onReconnect: vi.fn().mockResolvedValue(() => undefined),
  } satisfies TrayTransport;
  return transport;
}

afterEach(() => vi.useRealTimers());

describe('tray texts', () => {
  it.each<[Partial<TrayGlanceSnapshot>, string]>([
    [{ status: 'offline' }, '网络连接中断 · 自动重连中'],
    [{ status: 'intraday_unread' }, '盘中监控中 · 10:32:00'],
    [{ status: 'paused_or_closed', session_phase: 'lunch' }, '午间休市 · 13:00 恢复盯盘'],
    [{ status: 'paused_or_closed', session_phase: 'closed' }, '已休盘静默 · 10:32:00'],
  ])('status line of %j', (overrides, line) => {
    expect(trayStatusLine(snapshotWith(overrides), '10:32:00')).toBe(line);
  });

  it.each<[Partial<TrayGlanceSnapshot>, string, string, string]>([
    [{}, '¥123,456.00', '+123.00 (+1.25%)', 'sv-up'],
    [{ daily_pnl_cents: -500, daily_pnl_bps: null }, '¥123,456.00', '-5.00', 'sv-down'],
    [{ daily_pnl_cents: 0, daily_pnl_bps: 0 }, '¥123,456.00', '0.00 (0.00%)', 'sv-flat'],
    [{ valuation_complete: false }, '—', '—', 'sv-flat'],
  ])('wallet of %j', (overrides, value, pnl, toneClass) => {
    expect(trayWallet(snapshotWith(overrides))).toEqual({ value, pnl, toneClass });
  });

  it.each([
    ['tray-alert:SH.600000', '600000'],
    ['tray-alert:sh.600000', '600000'],
    ['tray-alert:600000.SH', '600000'],
    ['tray-alert:SZ.600000', undefined],
    ['stock:SH.600000', undefined],
    [null, undefined],
  ])('context key %j finds %s', (key, code) => {
    expect(alertOfContextKey(key, [alert('600000')])?.symbol.code).toBe(code);
  });
});

describe('TrayGlanceView', () => {
  it('shows the lunch notice and no alert list even with alerts', async () => {
    render(<TrayGlanceView transport={transportWith(snapshotWith({ status: 'paused_or_closed', session_phase: 'lunch', alerts: [alert('600000')] }))} />);
    expect(await screen.findByText('午间休市 · 13:00 恢复盯盘')).toBeInTheDocument();
    expect(screen.getByText('午间休市静默待命')).toBeInTheDocument();
    expect(screen.queryByRole('region', { name: '今日异动列表' })).toBeNull();
  });

  it('shows the offline block without alerts or "全部已读"', async () => {
    render(<TrayGlanceView transport={transportWith(snapshotWith({ status: 'offline', unread_count: 2, alerts: [alert('600000', true)] }))} />);
    expect(await screen.findByText('行情网络连接中断')).toBeInTheDocument();
    expect(screen.queryByText('全部已读')).toBeNull();
    expect(screen.queryByRole('region', { name: '今日异动列表' })).toBeNull();
  });

  it('counts seven alerts and offers "全部已读" only with unread ones', async () => {
    const alerts = ['600000', '600001', '600004', '600006', '600007', '600008', '600009'].map((code) => alert(code));
    const { unmount } = render(<TrayGlanceView transport={transportWith(snapshotWith({ alerts, unread_count: 0 }))} />);
    const section = await screen.findByRole('region', { name: '今日异动列表' });
    expect(within(section).getByText('最新异动 · 共 7 / 10 条')).toBeInTheDocument();
    expect(section.querySelectorAll('.sv-tray-card')).toHaveLength(7);
    expect(within(section).queryByText('全部已读')).toBeNull();
    unmount();
    render(<TrayGlanceView transport={transportWith(snapshotWith({ alerts, unread_count: 1 }))} />);
    expect(await screen.findByRole('button', { name: '全部已读' })).toBeInTheDocument();
  });

  it.each([
    [false, []],
    [true, ['mark']],
  ])('a card with unread %s wakes the main window after %j', async (unread, before) => {
    const transport = transportWith(snapshotWith({ alerts: [alert('600000', unread)] }));
    const calls: string[] = [];
    transport.markStockRead.mockImplementation(async () => void calls.push('mark'));
    transport.trayWakeMain.mockImplementation(async () => void calls.push('wake'));
    render(<TrayGlanceView transport={transport} />);
    fireEvent.click(await screen.findByText('股票600000'));
    await act(async () => undefined);
    expect(calls).toEqual([...before, 'wake']);
    expect(transport.trayWakeMain).toHaveBeenCalledWith({ target: 'stock', symbol: { exchange: 'SH', code: '600000' } });
  });

  it('shows the time of day of an unparsable first clock and does not tick', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    render(<TrayGlanceView transport={transportWith(snapshotWith({ beijing_now: 'xxxxxxxxxxx09:15:00', status: 'intraday_normal' }))} />);
    expect(await screen.findByText('盘中监控中 · 09:15:00')).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(3000));
    expect(screen.getByText('盘中监控中 · 09:15:00')).toBeInTheDocument();
  });

  it('reads the glance again after the event stream reconnects', async () => {
    const transport = transportWith(snapshotWith({ alerts: [] }));
    let reconnect = () => {};
    transport.onReconnect.mockImplementation(async (callback: () => void) => {
      reconnect = callback;
      return () => undefined;
    });
    render(<TrayGlanceView transport={transport} />);
    await screen.findByText('今日盈亏');
    transport.trayGlanceSnapshot.mockResolvedValue(snapshotWith({ alerts: [alert('600000')] }));
    await act(async () => reconnect());
    expect(await screen.findByText('股票600000')).toBeInTheDocument();
  });

  it('sends Escape to hide the tray window', async () => {
    const transport = transportWith(snapshotWith());
    render(<TrayGlanceView transport={transport} />);
    await screen.findByText('今日盈亏');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(transport.hideTrayWindow).toHaveBeenCalled();
  });
});
