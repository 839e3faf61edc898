import type { KeyboardEvent as ReactKeyboardEvent } from 'react';

/**
 * Enter that confirms an input-method candidate (composing, or key code 229) must never submit or send:
 * kit text inputs call this in the capture phase and the key goes no further.
 */
export function guardImeEnter(event: ReactKeyboardEvent): void {
  if (event.key !== 'Enter' && event.keyCode !== 229) return;
  if (event.nativeEvent.isComposing || event.keyCode === 229) {
    event.preventDefault();
    event.stopPropagation();
  }
}

export function isComposingEnter(event: ReactKeyboardEvent): boolean {
  return event.nativeEvent.isComposing || event.keyCode === 229;
}

/**
 * Roving arrow keys over a row of items: Right and Down go to the next enabled item, Left and Up to the
 * previous, wrapping; Home and End to the ends. Answers the index to move to, or undefined.
 */
export function rovingTarget(key: string, current: number, enabled: readonly boolean[]): number | undefined {
  const count = enabled.length;
  const step = (from: number, direction: 1 | -1) => {
    for (let i = 1; i <= count; i++) {
      const index = (((from + direction * i) % count) + count) % count;
      if (enabled[index]) return index;
    }
    return undefined;
  };
  let target: number | undefined;
  if (key === 'ArrowRight' || key === 'ArrowDown') target = step(current, 1);
  else if (key === 'ArrowLeft' || key === 'ArrowUp') target = step(current, -1);
  else if (key === 'Home') target = step(-1, 1);
  else if (key === 'End') target = step(count, -1);
  return target === current && key !== 'Home' && key !== 'End' ? undefined : target;
}
