import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useLiveBeijingClock } from './useLiveBeijingClock';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('useLiveBeijingClock', () => {
  it.each([
    [true, '10:00:03'],
    [false, '10:00:00'],
  ])('ticking %s shows %s three seconds later', (ticking, text) => {
    const { result } = renderHook(() => useLiveBeijingClock('2026-12-24 10:00:00', ticking));
    act(() => vi.advanceTimersByTime(3000));
    expect(result.current).toBe(text);
  });

  it('restarts from a new server time and freezes on an unparsable one', () => {
    const { result, rerender } = renderHook(({ value }) => useLiveBeijingClock(value), { initialProps: { value: '2026-12-24 10:00:00' } });
    rerender({ value: '2026-12-24 13:05:00' });
    expect(result.current).toBe('13:05:00');
    rerender({ value: 'garbage' });
    act(() => vi.advanceTimersByTime(5000));
    expect(result.current).toBe('13:05:00');
  });

  it('shows the placeholder without a value', () => {
    expect(renderHook(() => useLiveBeijingClock(undefined)).result.current).toBe('--:--:--');
  });
});
