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

  const set = useCallback((next: T | ((previous: T) => T)) => {
    const resolved = typeof next === 'function' ? (next as (previous: T) => T)(latest.current) : next;
    if (Object.is(resolved, latest.current)) return;
    latest.current = resolved;
    if (!controlledRef.current) setOwn(resolved);
    onChangeRef.current?.(resolved);
  }, []);
  return [current, set];
}
