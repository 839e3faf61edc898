// Live AI reviews, one per security key, fed by the AI event stream (the monitor's, and the selection
// screen's candidate reviews). A review the user asks for starts pending (no request id yet); automatic
// reviews, whose prompt begins "[事件点评]", are taken up as they appear. A turn may end before its start command answers, so the ids of ended turns are kept
// (the last 256) and the late answer finds its turn already over.

import type { AiStreamEvent } from '../../ipc';
import { symbolKey } from '../../lib/symbol';

export interface LiveReview {
  requestId?: string;
  text: string;
  streaming: boolean;
  error?: string;
}

export type LiveReviews = Readonly<Record<string, LiveReview>>;

export const REVIEW_PROMPT = '[事件点评]';
const FINISHED_KEPT = 256;

export interface ReviewStreamsDeps {
  /** The prompt of reviews taken up without being asked for; "[事件点评]" unless set, null for none. */
  automaticPrompt?: string | null;
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  /** A followed review ended (the screen reloads the saved reviews when it is the selected row's). */
  onEnded(key: string): void;
}

export class ReviewStreams {
  private live: LiveReviews = {};
  private listeners = new Set<() => void>();
  private pending = new Set<string>();
  private followed = new Map<string, string>();
  /** Ended request ids, oldest first, with the error message each ended with. */
  private finished = new Map<string, string | undefined>();
  private pendingText = new Map<string, string>();
  private frame: number | null = null;

  constructor(private deps: ReviewStreamsDeps) {}

  getLive = (): LiveReviews => this.live;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(key: string, review: LiveReview) {
    this.live = { ...this.live, [key]: review };
    for (const listener of [...this.listeners]) listener();
  }

  handle = (event: AiStreamEvent): void => {
    if (event.kind === 'text_delta') {
      if (!this.followed.has(event.request_id)) return;
      this.pendingText.set(event.request_id, (this.pendingText.get(event.request_id) ?? '') + event.delta);
      this.frame ??= this.deps.requestFrame(() => {
        this.frame = null;
        this.applyText();
      });
      return;
    }
    this.flushText();
    if (event.kind === 'thinking') this.onThinking(event);
    else if (event.kind === 'finished') this.onFinished(event);
  };

  /** Streamed text is applied at most once per animation frame, all keys in one change. */
  private applyText() {
    if (this.pendingText.size === 0) return;
    const next = { ...this.live };
    for (const [requestId, text] of this.pendingText) {
      const key = this.followed.get(requestId);
      if (key !== undefined && next[key]) next[key] = { ...next[key], text: next[key].text + text };
    }
    this.pendingText.clear();
    this.live = next;
    for (const listener of [...this.listeners]) listener();
  }

  private flushText() {
    if (this.frame !== null) {
      this.deps.cancelFrame(this.frame);
      this.frame = null;
    }
    this.applyText();
  }

  private onThinking(event: Extract<AiStreamEvent, { kind: 'thinking' }>) {
    if (event.scope.kind !== 'stock') return;
    const key = symbolKey(event.scope.symbol);
    const id = event.request_id;
    const automatic = this.deps.automaticPrompt === undefined ? REVIEW_PROMPT : this.deps.automaticPrompt;
    const taken = automatic !== null && event.prompt.startsWith(automatic);
    if (!taken && !this.pending.has(key) && !this.followed.has(id)) return;
    if (this.finished.has(id)) return;
    this.pending.delete(key);
    this.followed.set(id, key);
    const current = this.live[key];
    this.set(key, { requestId: id, text: current?.requestId === id ? current.text : '', streaming: true });
  }

  private onFinished(event: Extract<AiStreamEvent, { kind: 'finished' }>) {
    const id = event.request_id;
    this.markFinished(id, event.error?.message);
    const key = this.followed.get(id);
    if (key === undefined) return;
    this.followed.delete(id);
    const current = this.live[key];
    if (current?.requestId === id) this.set(key, { ...current, streaming: false, error: event.error?.message });
    this.deps.onEnded(key);
  }

  private markFinished(id: string, error: string | undefined) {
    this.finished.delete(id);
    this.finished.set(id, error);
    if (this.finished.size > FINISHED_KEPT) this.finished.delete(this.finished.keys().next().value!);
  }

  /** Marks a review asked for; false (and nothing changes) while that key's review still streams. */
  begin(key: string): boolean {
    if (this.live[key]?.streaming) return false;
    this.pending.add(key);
    this.set(key, { text: '', streaming: true });
    return true;
  }

  /**
   * The start command answered. "ended" when the turn was over before the answer came (the saved reviews
   * then hold it); else its id is followed from here on.
   */
  started(key: string, requestId: string): 'ended' | 'following' {
    this.pending.delete(key);
    const current = this.live[key] ?? { text: '', streaming: true };
    if (this.finished.has(requestId)) {
      // Also when no "thinking" was seen for the turn: nothing more will come, so it must not keep streaming.
      this.set(key, { ...current, requestId, streaming: false, error: current.error ?? this.finished.get(requestId) });
      return 'ended';
    }
    this.followed.set(requestId, key);
    this.set(key, { ...current, requestId });
    return 'following';
  }

  failed(key: string, message: string): void {
    this.pending.delete(key);
    this.set(key, { ...(this.live[key] ?? { text: '' }), streaming: false, error: message });
  }

  dispose(): void {
    if (this.frame !== null) this.deps.cancelFrame(this.frame);
    this.frame = null;
    this.pendingText.clear();
  }
}
