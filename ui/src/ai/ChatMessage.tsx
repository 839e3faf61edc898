import { Check, Copy } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { ChatFinish, ChatPhase } from '../ipc/types';
import { Alert } from '../kit/Alert';
import { Button } from '../kit/Button';
import { toast } from '../kit/toast';
import { copyText } from '../kit/clipboard';
import { formatElapsed, formatSeconds, timeOfDay } from '../lib/format';
import { MarkdownView } from './MarkdownView';
import { splitReplyTags } from './replyTags';

/** The visible text of each rendered turn, for "copy whole message" without the reply's blocks. */
const visibleTexts = new WeakMap<Element, string>();

export function rememberedTextOf(element: Element): string {
  return visibleTexts.get(element) ?? (element.textContent ?? '').trim();
}

const STOCK_CHECK_MS = 2200;

export function phaseText(phase: ChatPhase, scopeKind: 'stock' | 'account', sinceThinkingMs: number): string {
  switch (phase) {
    case 'context':
      return 'Pellion正在读取五周期结构与盘口';
    case 'thinking':
      if (scopeKind === 'account') return 'Pellion正在汇总持仓与盈亏账本';
      return sinceThinkingMs < STOCK_CHECK_MS ? 'Pellion正在核对所属指数与今日动态' : 'Pellion正在分析买卖点与防守空间';
    case 'tool':
      return 'Pellion正在调用仓位记录工具';
    case 'answering':
      return 'Pellion正在回答';
  }
}

export function finishText(finish: ChatFinish | null | undefined, elapsedMs: number | null | undefined): string {
  const seconds = formatSeconds(elapsedMs);
  if (finish === 'tool_called') return `Pellion已调用仓位记录  ${seconds}`;
  if (finish === 'stopped') return `Pellion已停止  ${seconds}`;
  if (finish === 'failed') return `Pellion已中断  ${seconds}`;
  return `Pellion  ${seconds}`;
}

function RunIcon({ active, size }: { active: boolean; size?: number }) {
  const px = size ?? (active ? 15 : 14);
  return (
    <svg className="sv-run-icon" data-active={active} viewBox="0 0 64 64" width={px} height={px} aria-hidden fill="none" stroke="currentColor" strokeWidth={5} strokeLinecap="round" strokeLinejoin="round">
      <rect x="6" y="6" width="52" height="52" rx="12" />
      <path d="M16 42l10-12 8 8 12-16" />
      <path d="M40 22h6v6" />
    </svg>
  );
}

export interface ThinkingLineProps {
  active: boolean;
  phase?: ChatPhase;
  scopeKind?: 'stock' | 'account';
  startedAtMs?: number;
  thinkingPhaseStartedAtMs?: number;
  initialElapsedMs?: number;
  finish?: ChatFinish | null;
  elapsedMs?: number | null;
}

export function ThinkingLine(props: ThinkingLineProps) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!props.active) return;
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, [props.active]);
  if (!props.active) {
    return (
      <span className="sv-thinking-line">
        <RunIcon active={false} />
        <span>{finishText(props.finish, props.elapsedMs)}</span>
      </span>
    );
  }
  const elapsed = Math.max(props.initialElapsedMs ?? 0, now - (props.startedAtMs ?? now));
  const sinceThinking = props.thinkingPhaseStartedAtMs === undefined ? 0 : now - props.thinkingPhaseStartedAtMs;
  return (
    <span className="sv-thinking-line" data-active="true" role="status" aria-live="polite">
      <RunIcon active />
      <span>{phaseText(props.phase ?? 'context', props.scopeKind ?? 'stock', sinceThinking)}</span>
      <span className="sv-thinking-line__time">{formatElapsed(elapsed)}</span>
    </span>
  );
}

function CopyReply({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <Button
      variant="ghost"
      size="sm"
      className="sv-ai-copy"
      title="复制回复正文（Markdown）"
      aria-label={copied ? '已复制回复' : '复制回复'}
      leading={copied ? <Check size={13} aria-hidden /> : <Copy size={13} aria-hidden />}
      onClick={async () => {
        if (await copyText(text)) setCopied(true);
        else toast.danger('复制失败，请检查剪贴板权限');
      }}
    >
      {copied ? '已复制' : '复制'}
    </Button>
  );
}

export interface ChatMessageProps {
  from: 'user' | 'assistant';
  content: string;
  createdAt?: string;
  scopeKind?: 'stock' | 'account';
  streaming?: boolean;
  phase?: ChatPhase;
  startedAtMs?: number;
  thinkingPhaseStartedAtMs?: number;
  finish?: ChatFinish | null;
  elapsedMs?: number | null;
  headerAction?: ReactNode;
  attachment?: ReactNode;
}

export function ChatMessage(props: ChatMessageProps) {
  const turn = useRef<HTMLDivElement>(null);
  const streaming = props.streaming ?? false;
  const visible = props.from === 'assistant' ? splitReplyTags(props.content, streaming).visible : props.content;
  useEffect(() => {
    if (turn.current) visibleTexts.set(turn.current, visible);
  }, [visible]);

  if (props.from === 'user') {
    const bubble = (
      <div ref={turn} className="sv-user-msg" data-ctx="chat">
        {props.content}
      </div>
    );
    if (!props.createdAt) return bubble;
    return (
      <div className="sv-user-msg-row">
        <time className="sv-msg-time">{timeOfDay(props.createdAt)}</time>
        {bubble}
      </div>
    );
  }
  const blank = visible.trim() === '';
  return (
    <div ref={turn} className="sv-ai-turn" data-ctx="chat" data-streaming={streaming}>
      <div className="sv-ai-turn__head">
        <ThinkingLine
          active={streaming}
          phase={props.phase}
          scopeKind={props.scopeKind}
          startedAtMs={props.startedAtMs}
          thinkingPhaseStartedAtMs={props.thinkingPhaseStartedAtMs}
          initialElapsedMs={props.elapsedMs ?? 0}
          finish={props.finish}
          elapsedMs={props.elapsedMs}
        />
        {!streaming && props.createdAt && <time className="sv-msg-time">{timeOfDay(props.createdAt)}</time>}
        {props.headerAction}
      </div>
      {!blank && <MarkdownView content={visible} streaming={streaming} />}
      {!streaming && props.finish === 'failed' && (
        <Alert tone="danger" className="sv-ai-failed-alert">
          Pellion 的这次回复没有完成，可以稍后再问一次。
        </Alert>
      )}
      {!streaming && !blank && <CopyReply text={visible} />}
      {props.attachment}
    </div>
  );
}
