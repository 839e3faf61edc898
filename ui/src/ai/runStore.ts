import { toIpcError } from '../ipc/errors';
import type { AiStreamEvent, ChatFinish, ChatPhase, ChatScope, PositionActionDraft } from '../ipc/types';

export interface AiRun {
  requestId: string;
  scope: ChatScope;
  phase: ChatPhase;
  startedAtMs: number;
  thinkingPhaseStartedAtMs?: number;
  elapsedMs: number;
  text: string;
  draft?: PositionActionDraft;
  promptLabel: string;
  settling: boolean;
  finish?: ChatFinish;
}

export type RunsMap = Readonly<Record<string, AiRun>>;

export function runKey(scope: ChatScope): string {
  if (scope.kind === 'account') return 'account';
  return `stock:${scope.symbol.code}.${scope.symbol.exchange}:${scope.trade_date}`;
}

/** Monitor reviews and trend projections are followed by their own screens, not by the chat. */
const HIDDEN_PROMPTS = ['[事件点评]', '[走势推演]'];
const FINISHED_KEPT = 256;
export const PENDING_PREFIX = 'pending:';

export interface RunStoreDeps {
  now(): number;
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  /** Re-reads the workspace after a run ends, so its stored turn can take the run's place. */
  refreshAll(): Promise<unknown>;
  toastDanger(message: string): void;
}

/** Animation frames where the page has them, else a 16 ms timer. */
export function frameScheduler(): Pick<RunStoreDeps, 'requestFrame' | 'cancelFrame'> {
  if (typeof requestAnimationFrame === 'function') {
    return { requestFrame: (cb) => requestAnimationFrame(cb), cancelFrame: (h) => cancelAnimationFrame(h) };
  }
  return {
    requestFrame: (cb) => setTimeout(cb, 16) as unknown as number,
    cancelFrame: (h) => clearTimeout(h),
  };
}

let pendingCounter = 0;

/**
 * The main window's active AI runs, one per run key, fed by the AI event stream. Streamed text is applied
 * at most once per animation frame (the first delta of a burst at once), and the map is replaced only when
 * something changed, so readers re-render only for real changes.
 */
export class RunStore {
  private runs: RunsMap = {};
  private listeners = new Set<() => void>();
  private hidden = new Set<string>();
  private finished: string[] = [];
  private finishedSet = new Set<string>();
  private pendingText = new Map<string, string>();
  private frame: number | null = null;
  private disposed = false;
  /** Runs let go after a reconnect without their end; a later event of one brings it back. */
  private released = new Map<string, { key: string; run: AiRun }>();

  constructor(private deps: RunStoreDeps) {}

  getRuns = (): RunsMap => this.runs;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private commit(next: RunsMap) {
    if (next === this.runs) return;
    this.runs = next;
    for (const listener of [...this.listeners]) listener();
  }

  private keyOf(requestId: string): string | undefined {
    return Object.keys(this.runs).find((key) => this.runs[key].requestId === requestId);
  }

  private update(requestId: string, change: (run: AiRun) => AiRun) {
    const key = this.keyOf(requestId);
    if (key === undefined) return;
    this.commit({ ...this.runs, [key]: change(this.runs[key]) });
  }

  private remove(key: string, requestId?: string) {
    const run = this.runs[key];
    if (!run || (requestId !== undefined && run.requestId !== requestId)) return;
    const next = { ...this.runs };
    delete next[key];
    this.commit(next);
  }

  /** Applies every pending delta in one replacement of the map. */
  private applyPending() {
    if (this.pendingText.size === 0) return false;
    let next: Record<string, AiRun> | null = null;
    for (const [requestId, text] of this.pendingText) {
      const key = this.keyOf(requestId);
      if (key === undefined) continue;
      next ??= { ...this.runs };
      next[key] = { ...next[key], text: next[key].text + text, phase: 'answering' };
    }
    this.pendingText.clear();
    if (next) this.commit(next);
    return true;
  }

  private scheduleFlush() {
    this.frame = this.deps.requestFrame(() => {
      this.frame = null;
      if (this.disposed) return;
      if (this.applyPending()) this.scheduleFlush();
    });
  }

  private flushNow() {
    if (this.frame !== null) {
      this.deps.cancelFrame(this.frame);
      this.frame = null;
    }
    this.applyPending();
  }

  private markFinished(requestId: string) {
    this.released.delete(requestId);
    if (this.finishedSet.has(requestId)) return;
    this.finished.push(requestId);
    this.finishedSet.add(requestId);
    if (this.finished.length > FINISHED_KEPT) this.finishedSet.delete(this.finished.shift()!);
  }

  /**
   * After the event stream reconnected, any run may have ended unheard: each live run settles as a finished
   * one does (the workspace re-reads, then the run gives way to its stored turn). A run that is in fact
   * still going comes back with its next event.
   */
  releaseUnheard(): void {
    if (this.disposed) return;
    this.flushNow();
    const unheard = Object.entries(this.runs).filter(([, run]) => !run.settling && !run.requestId.startsWith(PENDING_PREFIX));
    if (unheard.length === 0) return;
    const next = { ...this.runs };
    for (const [key, run] of unheard) {
      this.released.set(run.requestId, { key, run });
      next[key] = { ...run, settling: true };
    }
    this.commit(next);
    const settle = () => {
      if (this.disposed) return;
      for (const [key, run] of unheard) {
        if (this.runs[key]?.requestId === run.requestId && this.runs[key].settling) this.remove(key, run.requestId);
      }
    };
    this.deps.refreshAll().then(settle, settle);
  }

  private revive(event: AiStreamEvent) {
    const held = this.released.get(event.request_id);
    if (!held) return;
    this.released.delete(event.request_id);
    if (event.kind === 'finished' || this.finishedSet.has(event.request_id)) return;
    const current = this.runs[held.key];
    if (current && current.requestId !== event.request_id) return;
    this.commit({ ...this.runs, [held.key]: { ...(current ?? held.run), settling: false, finish: undefined } });
  }

  hasFinished(requestId: string): boolean {
    return this.finishedSet.has(requestId);
  }

  handle = (event: AiStreamEvent): void => {
    if (this.disposed) return;
    this.revive(event);
    if (this.hidden.has(event.request_id)) {
      if (event.kind === 'finished') this.hidden.delete(event.request_id);
      return;
    }
    if (event.kind === 'thinking' && HIDDEN_PROMPTS.some((prefix) => event.prompt.startsWith(prefix))) {
      this.hidden.add(event.request_id);
      return;
    }
    if (event.kind === 'text_delta') {
      if (this.finishedSet.has(event.request_id)) return;
      this.pendingText.set(event.request_id, (this.pendingText.get(event.request_id) ?? '') + event.delta);
      if (this.frame === null) {
        this.applyPending();
        this.scheduleFlush();
      }
      return;
    }
    this.flushNow();
    if (event.kind === 'thinking') this.onThinking(event);
    else if (event.kind === 'position_action') this.update(event.request_id, (run) => ({ ...run, draft: event.draft }));
    else if (event.kind === 'finished') this.onFinished(event);
  };

  private onThinking(event: Extract<AiStreamEvent, { kind: 'thinking' }>) {
    const key = runKey(event.scope);
    const existing = this.runs[key];
    const continued =
      existing && !existing.settling && (existing.requestId === event.request_id || existing.requestId.startsWith(PENDING_PREFIX))
        ? existing
        : undefined;
    const now = this.deps.now();
    const run: AiRun = {
      requestId: event.request_id,
      scope: event.scope,
      phase: event.phase,
      elapsedMs: event.elapsed_ms,
      startedAtMs: continued?.startedAtMs ?? now - event.elapsed_ms,
      thinkingPhaseStartedAtMs: continued?.thinkingPhaseStartedAtMs ?? (event.phase === 'thinking' ? now : undefined),
      text: continued?.text ?? '',
      draft: continued?.draft,
      promptLabel: event.prompt !== '' ? event.prompt : (continued?.promptLabel ?? ''),
      settling: false,
      finish: undefined,
    };
    this.commit({ ...this.runs, [key]: run });
  }

  private onFinished(event: Extract<AiStreamEvent, { kind: 'finished' }>) {
    this.markFinished(event.request_id);
    if (event.error) this.deps.toastDanger(event.error.message);
    const key = this.keyOf(event.request_id);
    if (key === undefined) return;
    this.update(event.request_id, (run) => ({ ...run, elapsedMs: event.elapsed_ms, settling: true, finish: event.finish }));
    const settle = () => {
      if (!this.disposed) this.remove(key, event.request_id);
    };
    this.deps.refreshAll().then(settle, settle);
  }

  /**
   * Starts a run: an optimistic pending run under the scope's key, then the start command. The returned
   * request id is adopted unless the turn already ended or another run took the key meanwhile.
   */
  async start(scope: ChatScope, promptLabel: string, send: () => Promise<string>): Promise<boolean> {
    const key = runKey(scope);
    pendingCounter += 1;
    const pendingId = `${PENDING_PREFIX}${pendingCounter}`;
    const startedAtMs = this.deps.now();
    this.commit({
      ...this.runs,
      [key]: { requestId: pendingId, scope, phase: 'context', startedAtMs, elapsedMs: 0, text: '', promptLabel, settling: false },
    });
    let requestId: string;
    try {
      requestId = await send();
    } catch (error) {
      if (!this.disposed) {
        this.remove(key, pendingId);
        this.deps.toastDanger(toIpcError(error).message);
      }
      return false;
    }
    if (this.disposed || this.finishedSet.has(requestId)) return true;
    const current = this.runs[key];
    if (!current) {
      this.commit({
        ...this.runs,
        [key]: { requestId, scope, phase: 'context', startedAtMs: this.deps.now(), elapsedMs: 0, text: '', promptLabel, settling: false },
      });
    } else if (current.requestId === pendingId || current.requestId === requestId) {
      this.commit({ ...this.runs, [key]: { ...current, requestId, promptLabel: current.promptLabel || promptLabel } });
    }
    return true;
  }

  /** Ends the store's work with its host: pending text is discarded and the scheduled frame cancelled. */
  dispose(): void {
    this.disposed = true;
    this.pendingText.clear();
    if (this.frame !== null) this.deps.cancelFrame(this.frame);
    this.frame = null;
  }

  /** Takes up work again when the host mounts once more (a remount keeps the same store). */
  activate(): void {
    this.disposed = false;
  }
}
