import { detectPlatform, DRAG_REGION, inDesktopShell } from '../../ipc/shell';
import { changeBps, formatPercent, toneClass } from '../../lib/format';
import { sameSymbol } from '../../lib/symbol';
import { WindowControls } from '../../workbench/WindowControls';
import { useWorkspace } from '../../workspace/WorkspaceProvider';
import { useLiveBeijingClock } from '../tray/useLiveBeijingClock';
import { shortIndexName, wakePillRow } from './watchlistLogic';
import './watchlist.css';

const INDEX_BUTTONS = 4;

/** The top bar: product mark, market phase with the Beijing clock, the wake pill, the leading core indices. */
export function TickerBar() {
  const { shell, coreIndices, viewMode, selectedSymbol, selectStock, setViewMode } = useWorkspace();
  const phase = shell?.session_phase ?? 'closed';
  // The clock runs on from the snapshot's time only while trading; a new snapshot time restarts it.
  const clock = useLiveBeijingClock(shell?.beijing_now, phase === 'trading');
  const woken = shell ? wakePillRow(shell.holdings, shell.watchlist) : undefined;
  const macos = inDesktopShell() && detectPlatform() === 'macos';

  return (
    <header className="sv-ticker-bar" data-macos={String(macos)} {...DRAG_REGION}>
      <div className="sv-ticker-bar__left" {...DRAG_REGION}>
        <span className="sv-ticker-bar__brand" {...DRAG_REGION}>Pellion</span>
        <span className="sv-ticker-bar__phase sv-num" data-phase={phase} {...DRAG_REGION}>
          {phase === 'trading' ? `● 盘中 ${clock}` : phase === 'lunch' ? '○ 午休' : '○ 休盘'}
        </span>
        {woken ? (
          <button
            type="button"
            className="sv-wake-pill"
            onClick={() => {
              void selectStock(woken.symbol);
              setViewMode('monitor');
            }}
          >
            <span className="sv-wake-pill__mark">● Pellion唤醒</span>
            <span className="sv-wake-pill__text">
              <b>{woken.name}</b> {woken.symbol.code} · {woken.summary}
            </span>
          </button>
        ) : (
          <span className="sv-ticker-bar__idle" {...DRAG_REGION}>代码实时监测中 · 关键节点自动唤醒Pellion</span>
        )}
      </div>
      <div className="sv-ticker-bar__right">
        <div className="sv-ticker-bar__indices" role="group" aria-label="核心指数大盘入口">
          {coreIndices.slice(0, INDEX_BUTTONS).map(({ instrument, quote }) => {
            const bps = quote ? changeBps(quote.last_scaled, quote.previous_close_scaled) : undefined;
            const active = viewMode === 'stock' && sameSymbol(selectedSymbol, instrument.symbol);
            return (
              <button
                key={`${instrument.symbol.exchange}.${instrument.symbol.code}`}
                type="button"
                className="sv-index-button"
                data-active={active}
                aria-pressed={active}
                title={`进入 ${instrument.name} 大盘对话与 K 线`}
                onClick={() => void selectStock(instrument.symbol)}
              >
                <span className="sv-index-button__name">{shortIndexName(instrument.name)}</span>
                <span className={`sv-index-button__change sv-num ${toneClass(bps)}`}>{quote ? formatPercent(bps, true) : '—'}</span>
              </button>
            );
          })}
        </div>
        <WindowControls />
      </div>
    </header>
  );
}
