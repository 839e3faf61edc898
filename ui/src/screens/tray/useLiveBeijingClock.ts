import { useEffect, useRef, useState } from 'react';
import { formatBeijingClock, parseBeijingTime } from '../../lib/format';

const firstText = (value: string | null | undefined) => {
  if (!value) return '--:--:--';
  const instant = parseBeijingTime(value);
  return instant > 0 ? formatBeijingClock(instant) : value.slice(11, 19);
};

/**
 * A Beijing wall clock that ticks each second from the last parsable server time; an unparsable one freezes
 * it. With `ticking` off it shows the server time and stands still (the ticker bar outside trading hours).
 */
export function useLiveBeijingClock(value: string | null | undefined, ticking = true): string {
  const [text, setText] = useState(() => firstText(value));
  const last = useRef(text);
  const seen = useRef(!!value);
  useEffect(() => {
    const show = (next: string) => {
      if (next !== last.current) {
        last.current = next;
        setText(next);
      }
    };
    const instant = value ? parseBeijingTime(value) : 0;
    if (!(instant > 0)) {
      // Only the very first value is shown as it stands; a later unparsable one freezes the clock.
      if (value && !seen.current) show(firstText(value));
      if (value) seen.current = true;
      return;
    }
    seen.current = true;
    const started = performance.now();
    show(formatBeijingClock(instant));
    if (!ticking) return;
    const timer = setInterval(() => show(formatBeijingClock(instant + Math.max(0, performance.now() - started))), 1000);
    return () => clearInterval(timer);
  }, [value, ticking]);
  return text;
}
