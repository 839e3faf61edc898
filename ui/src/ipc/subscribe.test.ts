import { describe, expect, it, vi } from 'vitest';
import { listenNow } from './subscribe';

// An event source that keeps its listeners in a set, as the bridge's does.
function source() {
  const listeners = new Set<(n: number) => void>();
  const answers: Array<() => void> = [];
  const subscribe = (callback: (n: number) => void) => {
    listeners.add(callback);
    return new Promise<() => void>((resolve) => answers.push(() => resolve(() => listeners.delete(callback))));
  };
  return { subscribe, emit: (n: number) => listeners.forEach((l) => l(n)), answer: (i: number) => answers[i]() };
}

describe('listenNow', () => {
  it('removes a listener stopped before its subscription answered, and only that one', async () => {
    const events = source();
    const callback = vi.fn();
    const first = listenNow(events.subscribe, callback);
    first();
    listenNow(events.subscribe, callback);
    events.answer(0);
    events.answer(1);
    await Promise.resolve();
    await Promise.resolve();
    events.emit(1);
    expect(callback).toHaveBeenCalledTimes(1);
  });

  it('stops a listener once its subscription has answered', async () => {
    const events = source();
    const callback = vi.fn();
    const stop = listenNow(events.subscribe, callback);
    events.answer(0);
    await Promise.resolve();
    events.emit(1);
    stop();
    events.emit(2);
    expect(callback.mock.calls).toEqual([[1]]);
  });
});
