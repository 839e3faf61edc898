import { useCallback, useRef, useState } from 'react';

/**
 * A value that the caller controls when it passes `value` (not undefined) and that the component keeps
 * itself otherwise. A change is computed from the latest value, also one set earlier in the same event;
 * a change to the same value is dropped; `onChange` fires in both modes.
 */
export function useControllableState<T>(
  value: T | undefined,
  defaultValue: T,
  onChange?: (next: T) => void,
): [T, (next: T | ((previous: T) => T)) => void] {
  const [own, setOwn] = useState(defaultValue);
  const controlled = value !== undefined;
  const current = controlled ? (value as T) : own;
  const latest = useRef(current);
  latest.current = current;
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const controlledRef = useRef(controlled);
  controlledRef.current = controlled;
  const held = useRef(current);
  held.current = current;

  const set = useCallback((next: T | ((previous: T) => T)) => {
    const resolved = typeof next === 'function' ? (next as (previous: T) => T)(latest.current) : next;
    if (Object.is(resolved, latest.current)) return;
    latest.current = resolved;
    if (!controlledRef.current) setOwn(resolved);
    // A caller that keeps its value (a refused save) may not render again; after this event the latest
    // value is again the one it holds, so the same change asked once more is not taken as no change.
    else queueMicrotask(() => (latest.current = held.current));
    onChangeRef.current?.(resolved);
  }, []);
  return [current, set];
}
