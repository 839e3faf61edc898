import { PanelLeftOpen, Star } from 'lucide-react';
import { Button } from '../kit/Button';
import { NumberRoll } from '../kit/NumberRoll';
import { changeBps, DASH, formatPercent, formatScaledPrice, toneClass } from '../lib/format';
import { sameSymbol, symbolKey } from '../lib/symbol';
import { DRAG_REGION } from '../ipc/shell';
import { useWorkspace } from '../workspace/WorkspaceProvider';

export function ExpandSidebarButton() {
  const { setSidebarCollapsed } = useWorkspace();
  return (
    <Button variant="ghost" size="sm" iconOnly aria-label="展开股票列表" onClick={() => setSidebarCollapsed(false)}>
      <PanelLeftOpen size={15} aria-hidden />
    </Button>
  );
}

/** The stock column's header: name, code, watchlist star, quote, and the jump to a fresh monitoring wake-up. */
export function StockHeader() {
  const { stockStream, shell, sidebarCollapsed, selectedSymbol, toggleWatchlist, setViewMode } = useWorkspace();
  if (!stockStream || !selectedSymbol) return null;
  const instrument = stockStream.hud.instrument;
  const quote = stockStream.quote;
  const inWatchlist = shell?.watchlist.some((row) => sameSymbol(row.symbol, selectedSymbol)) ?? false;
  const woken = shell?.all.find((row) => sameSymbol(row.symbol, selectedSymbol));
  const last = quote?.last_scaled ?? 0;
  const change = quote && last > 0 ? changeBps(last, quote.previous_close_scaled) : undefined;
  const tone = toneClass(change);
  return (
    <header className="sv-stock-header" {...DRAG_REGION}>
      <div className="sv-stock-header__left" {...DRAG_REGION}>
        {sidebarCollapsed && <ExpandSidebarButton />}
        <h2 className="sv-stock-name" title={instrument.name}>
          {instrument.name}
        </h2>
        <span className="sv-stock-code">{symbolKey(selectedSymbol)}</span>
        <button
          type="button"
          className="sv-icon-toggle"
          data-active={inWatchlist}
          aria-pressed={inWatchlist}
          aria-label={inWatchlist ? '移出自选' : '加入自选'}
          onClick={() => void toggleWatchlist(selectedSymbol)}
        >
          <Star size={15} fill={inWatchlist ? 'currentColor' : 'none'} aria-hidden />
        </button>
        <span className="sv-stock-quote">
          <NumberRoll className={`sv-stock-quote__last ${tone}`} value={last > 0 ? formatScaledPrice(last, instrument.price_scale) : DASH} />
          <span className={`sv-stock-quote__change ${tone}`}>{formatPercent(change, true)}</span>
        </span>
      </div>
      <div className="sv-stock-header__right">
        {woken && (woken.highlight_active || woken.unread) && (
          <button type="button" className="sv-wake-jump" onClick={() => setViewMode('monitor')}>
            ● 盯盘有新唤醒 →
          </button>
        )}
      </div>
    </header>
  );
}
