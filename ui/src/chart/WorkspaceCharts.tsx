import { useCallback } from 'react';
import { listenNow } from '../ipc/subscribe';
import type { Transport } from '../ipc/transport';
import { instrumentKindOf, symbolKey } from '../lib/symbol';
import { useWorkspace } from '../workspace/WorkspaceProvider';
import { ChartModal } from './ChartModal';
import { KlinePanel } from './KlinePanel';
import { ProjectionModal } from '../screens/projection/ProjectionModal';
import type { ChartPayload, Period, SymbolRef } from './payload';

// The chart views wired to the workspace: its chart symbol and period, the client and "market" changes.

function useChartSource(transport: Transport) {
  const load = useCallback((symbol: SymbolRef, period: Period) => transport.chartPayload(symbol, period) as Promise<unknown> as Promise<ChartPayload>, [transport]);
  const subscribeMarket = useCallback(
    (listener: () => void) => listenNow(transport.onStateChanged, (domain) => domain === 'market' && listener()),
    [transport],
  );
  return { load, subscribeMarket };
}

export interface WorkspaceKlinePanelProps {
  /** The security to draw; null draws none, and leaving it out follows the workspace's chart symbol. */
  symbol?: SymbolRef | null;
  period?: Period;
  onPeriodChange?(period: Period): void;
}

export function WorkspaceKlinePanel({ symbol, period, onPeriodChange }: WorkspaceKlinePanelProps) {
  const ws = useWorkspace();
  const { load, subscribeMarket } = useChartSource(ws.transport);
  const shown = symbol === undefined ? (ws.chartSymbol ?? null) : symbol;
  const shownPeriod = period ?? ws.chartPeriod;
  return (
    <KlinePanel
      symbol={shown}
      period={shownPeriod}
      onPeriodChange={(p) => (onPeriodChange ? onPeriodChange(p) : ws.openChartAt(p))}
      loadPayload={load}
      subscribeMarket={subscribeMarket}
      onReturnToStock={symbol === undefined && ws.chartViewingIndex ? ws.returnChartToStock : undefined}
      onOpenProjection={(s, p) => ws.openProjectionModal(p, s)}
    />
  );
}

/** The chart modal's security and title name: an index's name, the stream's name or the list's, else none. */
function useModalSecurity(): { symbol: SymbolRef | null; name: string | undefined } {
  const ws = useWorkspace();
  const symbol = ws.projectionSymbol ?? ws.chartSymbol ?? null;
  const key = symbol ? symbolKey(symbol) : '';
  const isIndex = ws.projectionSymbol ? instrumentKindOf(ws.projectionSymbol) === 'index' : ws.chartViewingIndex;
  const streamSymbol = ws.stockStream?.hud.instrument.symbol;
  const name = isIndex
    ? (ws.coreIndices.find((i) => symbolKey(i.instrument.symbol) === key)?.instrument.name ?? ws.stockStream?.hud.benchmark?.name ?? '市场指数')
    : streamSymbol && symbolKey(streamSymbol) === key
      ? ws.stockStream!.hud.instrument.name
      : ws.shell?.all.find((row) => symbolKey(row.symbol) === key)?.name;
  return { symbol, name };
}

/** The chart modal in its two modes: the large chart, or the trend projection of the same security. */
export function WorkspaceChartModal() {
  const ws = useWorkspace();
  const { load, subscribeMarket } = useChartSource(ws.transport);
  const security = useModalSecurity();
  return (
    <>
      <ChartModal
        open={ws.chartModalOpen && ws.chartModalMode === 'chart'}
        symbol={security.symbol}
        period={ws.chartPeriod}
        name={security.name ?? 'K 线'}
        loadPayload={load}
        subscribeMarket={subscribeMarket}
        onClose={() => ws.setChartModalOpen(false)}
      />
      <ProjectionModal
        open={ws.chartModalOpen && ws.chartModalMode === 'projection'}
        symbol={security.symbol}
        period={ws.chartPeriod}
        name={security.name ?? '走势推演'}
        transport={ws.transport}
        loadPayload={load}
        subscribeMarket={subscribeMarket}
        onClose={() => ws.setChartModalOpen(false)}
      />
    </>
  );
}
