import { useEffect, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { rememberedTextOf } from '../../ai/ChatMessage';
import { CalibrateHoldingDialog } from '../../dialogs/FillDialogs';
import type { FillRow, HoldingView, Period } from '../../ipc/types';
import { confirm } from '../../kit/confirm';
import { ContextMenu } from '../../kit/ContextMenu';
import { MenuItem } from '../../kit/MenuItem';
import { MenuRadioGroup } from '../../kit/MenuRadioGroup';
import { MenuRadioItem } from '../../kit/MenuRadioItem';
import { MenuSeparator } from '../../kit/MenuSeparator';
import { SubMenu } from '../../kit/SubMenu';
import { toast } from '../../kit/toast';
import { copyText } from '../../kit/clipboard';
import { sameSymbol, type Symbol } from '../../lib/symbol';
import { errorToast } from '../../workspace/errorToast';
import { FALLBACK_TRADE_DATE, useWorkspace } from '../../workspace/WorkspaceProvider';
import {
  contextElementOf,
  deleteFillText,
  eventFacts,
  findFill,
  fillSummary,
  isEditableElement,
  nameAndCode,
  parseContextTarget,
  symbolName,
  type ContextSources,
} from './watchlistLogic';

/** What a right click landed on, with what its entries need read at that moment. */
export type MenuTarget =
  | { kind: 'stock' | 'holding'; symbol: Symbol; name?: string }
  | { kind: 'chat'; text: string; selection: string }
  | { kind: 'event'; eventId: number; period: Period; summary: string; reviewable: boolean }
  | { kind: 'hud-chart' }
  | { kind: 'fill'; fill: FillRow };

export const CHART_PERIODS: ReadonlyArray<{ period: Period; label: string }> = [
  { period: '1w', label: '1w 周线' },
  { period: '1d', label: '1d 日线' },
  { period: '30m', label: '30m 30分钟' },
  { period: '5m', label: '5m 5分钟' },
  { period: '1m', label: '1m 1分钟' },
];

/** The target an element names, or none when it names nothing readable (or a fill no loaded list holds). */
export function menuTargetOf(element: Element, sources: ContextSources): MenuTarget | undefined {
  const parsed = parseContextTarget(element.getAttribute('data-ctx'));
  if (!parsed) return undefined;
  switch (parsed.kind) {
    case 'stock':
    case 'holding':
      return { ...parsed, name: symbolName(parsed.symbol, element.getAttribute('data-ctx-name'), sources) };
    case 'chat':
      return { kind: 'chat', text: rememberedTextOf(element), selection: window.getSelection()?.toString() ?? '' };
    case 'event':
      return { ...parsed, ...eventFacts(parsed.eventId, element.getAttribute('data-ctx-summary'), sources.stockStream) };
    case 'fill': {
      const fill = findFill(parsed.fillId, sources);
      return fill ? { kind: 'fill', fill } : undefined;
    }
    default:
      return parsed;
  }
}

const copyAndTell = async (text: string, told: string) => {
  if (await copyText(text)) toast.success(told);
};

/**
 * One right-click menu for the whole workbench. Editable elements keep the platform's text menu; elsewhere
 * the platform's menu is suppressed and the entries follow the element's `data-ctx` target.
 */
export function WorkbenchContextMenu({ children }: { children: ReactNode }) {
  const ws = useWorkspace();
  const [open, setOpen] = useState(false);
  const [target, setTarget] = useState<MenuTarget>();
  const [calibrating, setCalibrating] = useState<HoldingView | null>(null);

  useEffect(() => {
    const onNativeMenu = (event: MouseEvent) => {
      if (!isEditableElement(event.target)) event.preventDefault();
    };
    document.addEventListener('contextmenu', onNativeMenu);
    return () => document.removeEventListener('contextmenu', onNativeMenu);
  }, []);

  // Decides before the kit's menu sees the click: the platform menu on editable elements, the workbench
  // menu on a readable target, and no menu at all elsewhere.
  const onContextMenuCapture = (event: ReactMouseEvent) => {
    if (isEditableElement(event.target)) {
      setOpen(false);
      event.stopPropagation();
      return;
    }
    const element = contextElementOf(event.target);
    const found = element ? menuTargetOf(element, ws) : undefined;
    if (!found) {
      setOpen(false);
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    setTarget(found);
  };

  return (
    <>
      <ContextMenu menu={target ? <MenuEntries target={target} onCalibrate={setCalibrating} /> : null} open={open && !!target} onOpenChange={setOpen} aria-label="工作台快捷操作菜单">
        <div className="sv-workbench-context" onContextMenuCapture={onContextMenuCapture}>
          {children}
        </div>
      </ContextMenu>
      <CalibrateHoldingDialog
        holding={calibrating}
        defaultTradeDate={ws.shell?.clock?.latest_trade_date ?? FALLBACK_TRADE_DATE}
        onClose={() => setCalibrating(null)}
        onSave={(row) => ws.importHoldings([row], 'merge')}
      />
    </>
  );
}

function MenuEntries({ target, onCalibrate }: { target: MenuTarget; onCalibrate(holding: HoldingView): void }) {
  const ws = useWorkspace();
  const zoomStock = (symbol: Symbol) => {
    void ws.selectStock(symbol);
    ws.setChartModalOpen(true);
  };
  const copyNameAndCode = (symbol: Symbol, name: string | undefined) => {
    const text = nameAndCode(symbol, name);
    void copyAndTell(text, `已复制 ${text}`);
  };

  switch (target.kind) {
    case 'stock': {
      const { symbol, name } = target;
      const watched = ws.shell?.watchlist.some((row) => sameSymbol(row.symbol, symbol)) ?? false;
      const unread = ws.shell?.all.find((row) => sameSymbol(row.symbol, symbol))?.unread ?? false;
      return (
        <>
          <MenuItem onSelect={() => void ws.selectStock(symbol)}>查看单票看盘</MenuItem>
          <MenuItem onSelect={() => zoomStock(symbol)}>放大查看详细 K 线</MenuItem>
          <MenuItem onSelect={() => void ws.toggleWatchlist(symbol)}>{watched ? '移出自选' : '加入自选'}</MenuItem>
          <MenuItem onSelect={() => ws.openQuickFillModal(symbol, name)}>录入本票成交…</MenuItem>
          {unread && <MenuItem onSelect={() => void ws.markStockReadAndRefresh(symbol)}>标记本票已读</MenuItem>}
          <MenuSeparator />
          <MenuItem onSelect={() => copyNameAndCode(symbol, name)}>复制名称与代码</MenuItem>
        </>
      );
    }
    case 'holding': {
      const { symbol, name } = target;
      const holding = ws.accountPage?.holdings.find((h) => sameSymbol(h.symbol, symbol));
      return (
        <>
          <MenuItem onSelect={() => void ws.selectStock(symbol)}>查看单票看盘</MenuItem>
          <MenuItem onSelect={() => zoomStock(symbol)}>放大查看详细 K 线</MenuItem>
          <MenuItem onSelect={() => ws.openQuickFillModal(symbol, name)}>录入加减仓成交…</MenuItem>
          <MenuItem
            onSelect={() => {
              if (holding) return onCalibrate(holding);
              // The workspace reads the holdings only for the account and monitor views; read them here
              // when the menu is used before either has been opened.
              ws.transport.accountPageSnapshot(null).then((page) => {
                const found = page.holdings.find((h) => sameSymbol(h.symbol, symbol));
                if (found) onCalibrate(found);
              }, errorToast);
            }}
          >
            修改持仓股数 / 成本价…
          </MenuItem>
          <MenuSeparator />
          <MenuItem onSelect={() => copyNameAndCode(symbol, name)}>复制名称与代码</MenuItem>
        </>
      );
    }
    case 'chat':
      return (
        <>
          {target.selection.trim() !== '' && <MenuItem onSelect={() => void copyAndTell(target.selection, '已复制选中内容')}>复制选中内容</MenuItem>}
          <MenuItem disabled={!target.text} onSelect={() => void copyAndTell(target.text, '已复制消息内容')}>
            复制整条消息
          </MenuItem>
        </>
      );
    case 'event': {
      const { period, eventId, summary, reviewable } = target;
      return (
        <>
          <MenuItem onSelect={() => ws.openChartAt(period, null)}>查看对应周期 K 线</MenuItem>
          <MenuItem
            onSelect={() => {
              ws.openChartAt(period, null);
              ws.setChartModalOpen(true);
            }}
          >
            放大查看详细 K 线
          </MenuItem>
          {reviewable && <MenuItem onSelect={() => void ws.triggerEventReview(eventId)}>Pellion点评此信号</MenuItem>}
          <MenuSeparator />
          <MenuItem disabled={!summary} onSelect={() => void copyAndTell(summary, '已复制异动摘要')}>
            复制异动摘要
          </MenuItem>
        </>
      );
    }
    case 'hud-chart':
      return (
        <>
          <MenuItem onSelect={() => ws.setChartModalOpen(true)}>放大查看详细 K 线</MenuItem>
          <SubMenu label="切换 K 线周期">
            <MenuRadioGroup value={ws.chartPeriod} onChange={(period) => ws.openChartAt(period as Period, ws.chartViewingIndex ? undefined : null)}>
              {CHART_PERIODS.map(({ period, label }) => (
                <MenuRadioItem key={period} value={period}>
                  {label}
                </MenuRadioItem>
              ))}
            </MenuRadioGroup>
          </SubMenu>
          <MenuSeparator />
          <MenuItem onSelect={ws.resetRightCards}>恢复默认右侧卡片</MenuItem>
        </>
      );
    case 'fill': {
      const { fill } = target;
      const remove = async () => {
        const yes = await confirm({ title: '删除成交流水？', description: deleteFillText(fill), tone: 'danger', confirmText: '删除' });
        if (!yes) return;
        try {
          await ws.removeFill(fill.id);
        } catch (error) {
          errorToast(error);
        }
      };
      return (
        <>
          <MenuItem onSelect={() => void ws.selectStock(fill.symbol)}>查看单票看盘</MenuItem>
          <MenuItem onSelect={() => ws.openEditFillModal(fill)}>编辑此笔成交…</MenuItem>
          <MenuItem tone="danger" onSelect={() => void remove()}>
            删除此笔成交…
          </MenuItem>
          <MenuSeparator />
          <MenuItem onSelect={() => void copyAndTell(fillSummary(fill), '已复制成交摘要')}>复制成交摘要</MenuItem>
        </>
      );
    }
  }
}
