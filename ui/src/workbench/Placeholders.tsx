import { useActiveAiRuns, useWorkspace, type ViewMode } from '../workspace/WorkspaceProvider';
import { runKey } from '../ai/runStore';
import { ChatMessage } from '../ai/ChatMessage';
import { symbolKey } from '../lib/symbol';
import { SearchInput } from '../kit/SearchInput';
import { EmptyState } from '../kit/EmptyState';
import { Button } from '../kit/Button';
import { useState, type FormEvent } from 'react';

// Plain stand-ins for the screens that have their own builders (navigation rail, watchlist, stream,
// K-line panel, account, monitor and selection screens). Each keeps the class name its screen will carry.

const DESTINATIONS: { mode: ViewMode; label: string }[] = [
  { mode: 'stock', label: 'Chat' },
  { mode: 'monitor', label: '盯盘' },
  { mode: 'selection', label: '选股' },
  { mode: 'account', label: '持仓' },
];

export function NavRail() {
  const { viewMode, setViewMode } = useWorkspace();
  return (
    <nav className="sv-nav-rail" aria-label="主导航">
      {DESTINATIONS.map((d) => (
        <button key={d.mode} type="button" className="sv-nav-rail__item" aria-current={viewMode === d.mode ? 'page' : undefined} onClick={() => setViewMode(d.mode)}>
          {d.label}
        </button>
      ))}
    </nav>
  );
}

export function WatchlistSidebar() {
  const { shell, selectedSymbol, selectStock, searchInputRef } = useWorkspace();
  return (
    <aside className="nx-shell-card sv-watchlist" aria-label="自选列表">
      <SearchInput ref={searchInputRef} placeholder="搜索代码 / 名称" aria-label="搜索证券" />
      <ul className="sv-watchlist__list">
        {shell?.watchlist.map((row) => (
          <li key={symbolKey(row.symbol)}>
            <button
              type="button"
              className="sv-watchlist__row"
              aria-current={selectedSymbol && symbolKey(selectedSymbol) === symbolKey(row.symbol) ? 'true' : undefined}
              onClick={() => void selectStock(row.symbol)}
            >
              <span>{row.name}</span>
              <span className="sv-watchlist__code">{row.symbol.code}</span>
            </button>
          </li>
        ))}
      </ul>
    </aside>
  );
}

/** The day's stream: stored turns, then the live run of this security and date. */
export function StockStream() {
  const { stockStream, selectedSymbol, selectedTradeDate } = useWorkspace();
  const runs = useActiveAiRuns();
  if (!stockStream || !selectedSymbol) return null;
  const run = runs[runKey({ kind: 'stock', symbol: selectedSymbol, trade_date: selectedTradeDate ?? stockStream.trade_date })];
  return (
    <>
    <div className="sv-stream nx-scroll" data-testid="stock-stream">
      {stockStream.entries.map((entry) =>
        entry.kind === 'chat' && entry.message ? (
          <ChatMessage
            key={entry.id}
            from={entry.message.role}
            content={entry.message.content}
            createdAt={entry.message.created_at}
            finish={entry.message.finish}
            elapsedMs={entry.message.thinking_ms}
          />
        ) : null,
      )}
      {run && (
        <>
          <ChatMessage from="user" content={run.promptLabel} />
          <ChatMessage
            from="assistant"
            content={run.text}
            streaming={!run.settling}
            phase={run.phase}
            scopeKind="stock"
            startedAtMs={run.startedAtMs}
            thinkingPhaseStartedAtMs={run.thinkingPhaseStartedAtMs}
            finish={run.finish}
            elapsedMs={run.elapsedMs}
          />
        </>
      )}
    </div>
    <Composer busy={run !== undefined} />
    </>
  );
}

/** A plain question box under the stream; the send button waits while a run holds this day. */
export function Composer({ busy }: { busy: boolean }) {
  const { askStockAi } = useWorkspace();
  const [question, setQuestion] = useState('');
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (await askStockAi(question)) setQuestion('');
  };
  return (
    <form className="sv-composer" onSubmit={submit}>
      <input className="sv-composer__input" aria-label="向 Pellion 提问" value={question} onChange={(e) => setQuestion(e.target.value)} />
      <Button type="submit" variant="accent" size="sm" disabled={busy || question.trim() === ''}>
        发送
      </Button>
    </form>
  );
}

export function KlinePanelSlot() {
  return <EmptyState size="sm" title="K 线" description="K 线面板载入中" />;
}

export function ScreenSlot({ title }: { title: string }) {
  return <EmptyState title={title} />;
}
