import { useCallback, useMemo } from 'react';
import { useWorkspace } from '../workspace/WorkspaceProvider';
import { EditFillDialog, RecordFillDialog } from './FillDialogs';
import type { FillInstrument } from './fill';

// The record and edit dialogs as the workbench renders them once, driven by the workspace.

export function FillDialogsHost() {
  const ws = useWorkspace();
  const sources = useMemo(
    () => ({
      holdings: ws.accountPage?.holdings,
      stockRows: ws.shell?.all,
      stream: ws.stockStream ? { instrument: { ...ws.stockStream.hud.instrument, kind: ws.stockStream.hud.instrument.kind ?? 'stock' }, last_scaled: ws.stockStream.quote?.last_scaled } : null,
      searchHistory: ws.shell?.search_history.map((entry) => ({ ...entry.instrument, kind: entry.instrument.kind ?? 'stock' })),
    }),
    [ws.accountPage, ws.shell, ws.stockStream],
  );
  const search = useCallback(
    async (query: string): Promise<FillInstrument[]> => (await ws.transport.searchSecurities(query)).map((hit) => ({ ...hit.instrument, kind: hit.instrument.kind ?? 'stock' })),
    [ws.transport],
  );
  const latest = ws.shell?.clock?.latest_trade_date ?? ws.stockStream?.latest_trade_date ?? '';
  return (
    <>
      <RecordFillDialog
        open={ws.quickFillOpen}
        defaultTradeDate={latest}
        initialSymbol={ws.quickFillSymbol ?? null}
        initialName={ws.quickFillName ?? null}
        sources={sources}
        search={search}
        onClose={ws.closeQuickFillModal}
        onCreate={async (fill) => {
          await ws.submitFill(fill, null, null);
        }}
      />
      <EditFillDialog
        fill={ws.editingFill ?? null}
        onClose={ws.closeEditFillModal}
        onSave={async (fill) => {
          await ws.editFill(fill);
        }}
      />
    </>
  );
}

