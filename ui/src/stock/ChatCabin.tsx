import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useStickToBottom } from 'use-stick-to-bottom';
import { ChatMessage } from '../ai/ChatMessage';
import { runKey, type AiRun } from '../ai/runStore';
import type { ChatMessageView, DateSummary, FillRecord, FillRow, StockStreamSnapshot, StreamEntry } from '../ipc/types';
import { Button, EmptyState, Icon, isComposingEnter, Popover, Textarea } from '../kit';
import { formatCount, formatMoney, formatScaledPrice, formatSignedMoney, timeOfDay } from '../lib/format';
import { localStorageOrNull } from '../lib/storage';
import { useActiveAiRuns, useWorkspace } from '../workspace/WorkspaceProvider';
import { PositionActionCard } from './PositionActionCard';
import { EntryWatchDraftCard } from './EntryWatchCards';
import {
  drawnEntries, followUpSuggestion, handoverKeys, previewTop, readDismissed, runPromptKey, runReplyKey, runStillShown, withDismissed, withoutDismissed, writeDismissed,
} from './streamRules';
import './stock.css';

export interface DateRailProps {
  summaries: readonly DateSummary[];
  selected: string;
  latest: string;
  onSelect(date: string): void;
}

/** One tick per trade date; hovering or focusing a tick previews the day beside it. */
export function DateRail({ summaries, selected, latest, onSelect }: DateRailProps) {
  const rail = useRef<HTMLElement>(null);
  const [preview, setPreview] = useState<{ summary: DateSummary; top: number } | null>(null);
  const show = (summary: DateSummary, tick: HTMLElement) => {
    const box = rail.current?.getBoundingClientRect();
    setPreview({ summary, top: previewTop(tick.getBoundingClientRect().top, box?.top ?? 0, box?.height) });
  };
  return (
    <nav ref={rail} className="sv-date-rail" aria-label="交易日正序刻度导航" onMouseLeave={() => setPreview(null)}>
      {summaries.map((summary) => (
        <button
          key={summary.trade_date}
          type="button"
          className="sv-date-tick"
          aria-label={summary.trade_date}
          aria-current={summary.trade_date === selected ? 'date' : undefined}
          data-selected={summary.trade_date === selected || undefined}
          data-latest={summary.trade_date === latest || undefined}
          onClick={() => onSelect(summary.trade_date)}
          onMouseEnter={(e) => show(summary, e.currentTarget)}
          onFocus={(e) => show(summary, e.currentTarget)}
          onBlur={() => setPreview(null)}
        >
          <span className="sv-date-tick__bar" />
        </button>
      ))}
      {preview && (
        <div className="sv-date-preview" role="tooltip" style={{ top: preview.top }}>
          <div className="sv-date-preview__date">
            {preview.summary.trade_date}
            {preview.summary.trade_date === latest && <span className="sv-date-preview__today">今日</span>}
          </div>
          <div className="sv-date-preview__counts">{`成交 ${preview.summary.fill_count} · 信号 ${preview.summary.signal_count} · 问答 ${preview.summary.chat_count}`}</div>
          <div className="sv-date-preview__text">{preview.summary.preview}</div>
        </div>
      )}
    </nav>
  );
}

function FillLine({ fill, at }: { fill: FillRow; at: string }) {
  const pnl = fill.realized_pnl_cents;
  return (
    <div className="sv-fill-line" data-ctx={`fill:${fill.id}`}>
      <div>
        <span className="sv-fill-line__time">{timeOfDay(at)}</span>{' '}
        <span className={fill.side === 'buy' ? 'sv-up' : 'sv-down'}>{fill.side === 'buy' ? '买入成交' : '卖出成交'}</span>{' '}
        <span className="sv-num">{`${formatCount(fill.shares)} 股 @ ${formatScaledPrice(fill.price_scaled, fill.price_scale)}`}</span>
      </div>
      <div className="sv-fill-line__sub">
        <span className="sv-num">{`成交额 ¥${formatMoney(fill.turnover_cents, false)}`}</span>
        {pnl !== null && <span className={`sv-num ${pnl > 0 ? 'sv-up' : 'sv-down'}`}>{` 平仓盈亏 ${formatSignedMoney(pnl, true)}`}</span>}
      </div>
    </div>
  );
}

type ConfirmedFill = NonNullable<ChatMessageView['confirmed_fill']>;
const CONFIRMED_LIVE_KEPT = 64;
/**
 * Fills confirmed on a live run's card, by the run's reply place. The back end cannot link such a fill
 * to the reply (it has no id yet), so the stored reply that takes the run's place shows it from here and
 * one proposal books one fill. Page-wide, so a cabin drawn again for the same security still knows it.
 */
const confirmedLive = new Map<string, ConfirmedFill>();
function rememberLiveConfirmation(requestId: string, fill: FillRecord) {
  confirmedLive.set(runReplyKey(requestId), { fill_id: fill.id, side: fill.side, shares: fill.shares, price_scaled: fill.price_scaled });
  if (confirmedLive.size > CONFIRMED_LIVE_KEPT) confirmedLive.delete(confirmedLive.keys().next().value!);
}

/** The selected security's day: date rail, fills and chat, the reply streaming now and the composer. */
export function ChatCabin() {
  const ws = useWorkspace();
  const runs = useActiveAiRuns();
  const stream = ws.stockStream;
  const symbol = ws.selectedSymbol;
  if (!stream || !symbol) return null;
  return <Cabin key={`${symbol.code}.${symbol.exchange}`} stream={stream} runs={runs} />;
}

function Cabin({ stream, runs }: { stream: StockStreamSnapshot; runs: Readonly<Record<string, AiRun>> }) {
  const ws = useWorkspace();
  const instrument = stream.hud.instrument;
  const symbol = instrument.symbol;
  const date = stream.trade_date;
  const latest = date === stream.latest_trade_date;
  const run = runs[runKey({ kind: 'stock', symbol, trade_date: date })];
  const entries = drawnEntries(stream.entries);
  const remembered = useRef<{ requestId: string; lastId: number | null } | null>(null);
  if (run && !run.settling) remembered.current = { requestId: run.requestId, lastId: entries[entries.length - 1]?.id ?? null };
  const shownRun = runStillShown(run, entries, remembered.current) ? run : undefined;
  // Entry id → the run's place its stored copy took; kept for the cabin's life so a later run does not move it.
  const handedOver = useRef(new Map<number, string>());
  if (!shownRun) for (const [id, key] of handoverKeys(entries, remembered.current)) if (!handedOver.current.has(id)) handedOver.current.set(id, key);
  const suggestion = followUpSuggestion(entries, Boolean(shownRun), latest);
  const [input, setInput] = useState('');
  const inputRef = useRef(input);
  inputRef.current = input;
  const [dismissed, setDismissed] = useState<number[]>(() => readDismissed(localStorageOrNull()));
  const [composerCard, setComposerCard] = useState(false);
  const { scrollRef, contentRef, isAtBottom, scrollToBottom } = useStickToBottom({ initial: 'instant', resize: 'instant' });
  const lastPrice = stream.quote?.last_scaled ?? null;
  const holding = stream.hud.holding;
  const chain = stream.hud.period_chain;

  useEffect(() => writeDismissed(localStorageOrNull(), dismissed), [dismissed]);

  const send = async () => {
    const typed = input.trim();
    const text = typed || suggestion || '';
    if (!text || run) return;
    if (typed) setInput('');
    const ok = await ws.askStockAi(text);
    if (!ok && typed && inputRef.current === '') setInput(typed);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (isComposingEnter(event)) return;
    if (event.key === 'Tab' && !event.shiftKey && !input && suggestion) {
      event.preventDefault();
      setInput(suggestion);
    } else if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      void send();
    }
  };
  const liveConfirmation = (entryId: number) => {
    const place = handedOver.current.get(entryId);
    return place === undefined ? null : (confirmedLive.get(place) ?? null);
  };
  const card = (entry: StreamEntry) => {
    const message = entry.message;
    if (!message || message.role !== 'assistant') return null;
    if (message.position_action) {
      return (
        <PositionActionCard
          instrument={instrument}
          tradeDate={date}
          lastPrice={lastPrice}
          holding={holding}
          periodChain={chain}
          draft={message.position_action}
          messageId={message.id}
          confirmedFill={message.confirmed_fill ?? liveConfirmation(entry.id)}
          dismissed={dismissed.includes(message.id)}
          onConfirm={(fill, plan, id) => ws.submitFill(fill, plan, id)}
          onDismiss={(id) => setDismissed((list) => withDismissed(list, id))}
          onRestore={(id) => setDismissed((list) => withoutDismissed(list, id))}
        />
      );
    }
    if (message.entry_watch) {
      return (
        <EntryWatchDraftCard
          draft={message.entry_watch}
          priceScale={instrument.price_scale}
          messageId={message.id}
          activated={message.entry_watch_activated}
          onActivate={(draft, id) => ws.activateEntryWatch(draft, id)}
          onOpenMonitor={() => ws.setViewMode('monitor')}
        />
      );
    }
    return null;
  };

  // The live run's question and reply, in the places their stored copies take over.
  const runTurn = (shown: AiRun | undefined): ReactNode[] => {
    if (!shown) return [];
    const turn: ReactNode[] = [];
    if (shown.promptLabel) turn.push(<ChatMessage key={runPromptKey(shown.requestId)} from="user" content={shown.promptLabel} />);
    turn.push(
      <ChatMessage
        key={runReplyKey(shown.requestId)}
        from="assistant"
        content={shown.text}
        scopeKind="stock"
        streaming
        phase={shown.phase}
        startedAtMs={shown.startedAtMs}
        thinkingPhaseStartedAtMs={shown.thinkingPhaseStartedAtMs}
        elapsedMs={shown.elapsedMs}
        finish={shown.finish}
        attachment={
          shown.draft && (
            // keyed apart from the stored message's card, which starts afresh with the message's id
            <PositionActionCard key="live" instrument={instrument} tradeDate={date} lastPrice={lastPrice} holding={holding} periodChain={chain} draft={shown.draft}
              confirmedFill={confirmedLive.get(runReplyKey(shown.requestId)) ?? null}
              onConfirm={async (fill, plan) => {
                const stored = await ws.submitFill(fill, plan, null);
                rememberLiveConfirmation(shown.requestId, stored);
                return stored;
              }}
            />
          )
        }
      />,
    );
    return turn;
  };

  return (
    <div className="sv-cabin">
      {!latest && (
        <div className="sv-cabin__history">
          <span>{`正在回看 ${date}`}</span>
          <Button size="sm" variant="soft" onClick={() => void ws.selectTradeDate(stream.latest_trade_date)}>返回今日</Button>
        </div>
      )}
      <div className="sv-cabin__stage">
        <DateRail summaries={stream.date_summaries} selected={date} latest={stream.latest_trade_date} onSelect={(d) => void ws.selectTradeDate(d)} />
        <div className="sv-cabin__scroll" ref={scrollRef}>
          <div className="sv-cabin__list" ref={contentRef}>
            {entries.length === 0 && !shownRun && <EmptyState size="sm" title={`${date} 暂无对话记录`} description="可直接围绕当下缠论结构、成本价与防守位向Pellion提问" />}
            {[
              ...entries.map((entry) => {
                const key = handedOver.current.get(entry.id) ?? entry.id;
                if (entry.kind === 'fill' && entry.fill) return <FillLine key={key} fill={entry.fill} at={entry.occurred_at} />;
                if (!entry.message) return null;
                return (
                  <ChatMessage
                    key={key}
                    from={entry.message.role}
                    content={entry.message.content}
                    createdAt={entry.occurred_at}
                    scopeKind="stock"
                    finish={entry.message.finish}
                    elapsedMs={entry.message.thinking_ms}
                    attachment={card(entry)}
                  />
                );
              }),
              ...runTurn(shownRun),
            ]}
          </div>
        </div>
        {!isAtBottom && (
          <Button className="sv-cabin__bottom" size="sm" variant="soft" leading={<Icon name="chevron-down" size={14} />} onClick={() => void scrollToBottom()}>
            回到底部
          </Button>
        )}
      </div>
      <div className="sv-composer">
        <Popover
          open={composerCard}
          onOpenChange={setComposerCard}
          placement="top-start"
          aria-label="录入本票开加减仓"
          trigger={<Button size="sm" variant="ghost" aria-label="录入本票开加减仓" aria-pressed={composerCard}><Icon name="plus" size={16} /></Button>}
        >
          <PositionActionCard
            key={`${symbol.code}.${symbol.exchange}`}
            instrument={instrument}
            tradeDate={date}
            lastPrice={lastPrice}
            holding={holding}
            periodChain={chain}
            onConfirm={(fill, plan) => ws.submitFill(fill, plan, null)}
            onCancel={() => setComposerCard(false)}
          />
        </Popover>
        <Textarea
          aria-label="结构提问输入框"
          value={input}
          onChange={setInput}
          onKeyDown={onKeyDown}
          autoGrow
          minRows={1}
          maxRows={5}
          placeholder={suggestion ?? `围绕 ${instrument.name} 问Pellion…`}
        />
        {run && !run.settling ? (
          <Button size="sm" variant="soft" aria-label="停止回答" onClick={() => void ws.stopAiRun(run.requestId)}><Icon name="x" size={16} /></Button>
        ) : (
          <Button size="sm" variant="primary" aria-label="发送提问" disabled={(!input.trim() && !suggestion) || Boolean(run)} onClick={() => void send()}><Icon name="chevron-up" size={16} /></Button>
        )}
      </div>
    </div>
  );
}
