import type { AiRun } from '../ai/runStore';
import { splitReplyTags } from '../ai/replyTags';
import type { StreamEntry } from '../ipc/types';

// The stream's own rules: remembered dismissals of position cards, the date preview's place, which run is
// shown beside the stored messages and the follow-up suggestion.

export const DISMISSED_KEY = 'strovant.dismissed_position_action_cards';
export const DISMISSED_CAP = 200;
export const PIN_THRESHOLD_PX = 70;

export function readDismissed(storage: Pick<Storage, 'getItem'> | null): number[] {
  try {
    const value: unknown = JSON.parse(storage?.getItem(DISMISSED_KEY) ?? '[]');
    return Array.isArray(value) && value.every((v) => typeof v === 'number' && Number.isFinite(v)) ? value : [];
  } catch {
    return [];
  }
}

/** Moves the id to the end and keeps the newest 200. */
export function withDismissed(list: readonly number[], id: number): number[] {
  const next = [...list.filter((v) => v !== id), id];
  return next.length > DISMISSED_CAP ? next.slice(next.length - DISMISSED_CAP) : next;
}

export function withoutDismissed(list: readonly number[], id: number): number[] {
  return list.filter((v) => v !== id);
}

export function writeDismissed(storage: Pick<Storage, 'setItem'> | null, list: readonly number[]): void {
  try {
    storage?.setItem(DISMISSED_KEY, JSON.stringify(list));
  } catch {
    // without storage the dismissals last for this session only
  }
}

/** The preview's top: beside the tick, kept inside the rail; 8 px without a measurable rail. */
export function previewTop(tickTop: number, railTop: number, railHeight: number | undefined): number {
  if (!railHeight) return 8;
  const max = Math.max(4, railHeight - 86);
  return Math.min(Math.max(tickTop - railTop - 12, 4), max);
}

export const drawnEntries = (entries: readonly StreamEntry[]) => entries.filter((e) => e.kind === 'chat' || e.kind === 'fill');

/**
 * Whether a settled run still has to be shown: until the stream's last drawn entry is a new assistant
 * message (another id than the one remembered when the run was live, or, with nothing remembered, one
 * whose text is the run's), the run stays on screen so the reply never vanishes before its stored copy.
 */
export function runStillShown(run: AiRun | undefined, entries: readonly StreamEntry[], remembered: { requestId: string; lastId: number | null } | null): boolean {
  if (!run) return false;
  if (!run.settling) return true;
  const last = entries[entries.length - 1];
  const message = last?.kind === 'chat' ? last.message : undefined;
  if (!message || message.role !== 'assistant') return true;
  if (remembered && remembered.requestId === run.requestId) return last.id === remembered.lastId;
  return message.content !== run.text;
}

/** The places a live run draws its question and its reply in; kept by their stored copies (below). */
export const runPromptKey = (requestId: string) => `run-prompt:${requestId}`;
export const runReplyKey = (requestId: string) => `run-reply:${requestId}`;

/**
 * The stored copies of a run's question and reply take over the places the run drew them in, so the reply
 * that streamed stays on screen as drawn instead of being drawn again from its whole text. They are the
 * first user and the first assistant message after the entry that was last while the run was live (all
 * entries when the day had none); without that entry in the list nothing is handed over.
 */
export function handoverKeys(entries: readonly StreamEntry[], remembered: { requestId: string; lastId: number | null } | null): Array<[number, string]> {
  if (!remembered) return [];
  const from = remembered.lastId === null ? 0 : entries.findIndex((e) => e.id === remembered.lastId) + 1;
  if (from === 0 && remembered.lastId !== null) return [];
  const later = entries.slice(from).filter((e) => e.kind === 'chat' && e.message);
  const out: Array<[number, string]> = [];
  const prompt = later.find((e) => e.message!.role === 'user');
  const reply = later.find((e) => e.message!.role === 'assistant');
  if (prompt) out.push([prompt.id, runPromptKey(remembered.requestId)]);
  if (reply) out.push([reply.id, runReplyKey(remembered.requestId)]);
  return out;
}

export function followUpSuggestion(entries: readonly StreamEntry[], runShown: boolean, latest: boolean): string | undefined {
  if (runShown || !latest) return undefined;
  const last = entries[entries.length - 1];
  const message = last?.kind === 'chat' ? last.message : undefined;
  if (!message || message.role !== 'assistant') return undefined;
  return splitReplyTags(message.content).questions[0];
}
