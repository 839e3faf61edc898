import { useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { DRAG_REGION } from '../ipc/shell';
import { EmptyState } from '../kit/EmptyState';
import { Heading } from '../kit/Heading';
import { useWorkspace } from '../workspace/WorkspaceProvider';
import { WorkspaceKlinePanel } from '../chart/WorkspaceCharts';
import { ChatCabin } from '../stock/ChatCabin';
import { PaneSplitter } from './PaneSplitter';
import { ExpandSidebarButton, StockHeader } from './StockHeader';
import { WindowControls } from './WindowControls';
import { KLINE_MAX_BEFORE_MEASURE, KLINE_MIN, klineMaximum, SPLITTER_GAP, usePersistedWidth } from './widths';

export const KLINE_WIDTH_KEY = 'strovant.kline_pane_width';

/** The stock view's middle and right columns: the stock column with its stream, and the K-line column. */
export function StockWorkspace() {
  const { selectedSymbol, stockStream, sidebarCollapsed } = useWorkspace();
  const [maximum, setMaximum] = useState(KLINE_MAX_BEFORE_MEASURE);
  const [width, setWidth, reset] = usePersistedWidth(KLINE_WIDTH_KEY, 520, KLINE_MIN, maximum);
  const mid = useRef<HTMLElement>(null);
  const chart = useRef<HTMLElement>(null);
  const ready = Boolean(selectedSymbol && stockStream);

  useLayoutEffect(() => {
    if (!ready) return;
    const measure = () => {
      const total = (mid.current?.getBoundingClientRect().width ?? 0) + (chart.current?.getBoundingClientRect().width ?? 0) + SPLITTER_GAP;
      const next = klineMaximum(total);
      if (next !== undefined) setMaximum(next);
    };
    measure();
    const parent = mid.current?.parentElement;
    if (parent && typeof ResizeObserver === 'function') {
      const observer = new ResizeObserver(measure);
      observer.observe(parent);
      return () => observer.disconnect();
    }
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [ready, selectedSymbol, sidebarCollapsed]);

  if (!ready) {
    return (
      <section className="nx-shell-card sv-stock-empty">
        <div className="sv-topbar" {...DRAG_REGION}>
          {sidebarCollapsed && <ExpandSidebarButton />}
          <Heading level={2}>Pellion</Heading>
          <WindowControls />
        </div>
        <EmptyState title="从左侧 Watchlist 选择一只标的" description="或按 ⌘K 搜索证券代码，右侧直连可交互 K 线与区间套副图" />
      </section>
    );
  }
  return (
    <>
      <section ref={mid} className="nx-shell-card sv-island-mid">
        <StockHeader />
        <ChatCabin />
      </section>
      <PaneSplitter label="调整对话与 K 线宽度" direction="right" width={width} minimum={KLINE_MIN} maximum={maximum} onChange={setWidth} onReset={reset} />
      <aside ref={chart} className="nx-shell-card sv-island-chart" data-ctx="hud-chart" aria-label="K 线与区间套主画布" style={{ '--sv-kline-width': `${width}px` } as CSSProperties}>
        <WorkspaceKlinePanel />
      </aside>
    </>
  );
}
