import { useEffect, useRef, useState } from 'react';
import { motionScale } from './motion';

export type PresenceState = 'open' | 'closed';

/**
 * Keeps an element mounted through its exit transition. Opening mounts it closed, waits for the element
 * (one animation frame at a time, at most ten, with a 100 ms fallback), flushes its styles and then opens
 * it, so CSS transitions run from the closed look. Closing unmounts on the end of one of the element's own
 * transitions or after the timeout times the motion scale, whichever is first.
 */
export function usePresence<T extends HTMLElement = HTMLElement>(open: boolean, timeout = 400) {
  const [mounted, setMounted] = useState(open);
  const [state, setState] = useState<PresenceState>('closed');
  const ref = useRef<T | null>(null);

  useEffect(() => {
    if (open) {
      setMounted(true);
      setState('closed');
      let frames = 0;
      let raf = 0;
      let done = false;
      const show = () => {
        if (done) return;
        done = true;
        cancelAnimationFrame(raf);
        clearTimeout(fallback);
        ref.current?.getBoundingClientRect();
        setState('open');
      };
      const poll = () => {
        if (ref.current || ++frames >= 10) show();
        else raf = requestAnimationFrame(poll);
      };
      raf = requestAnimationFrame(poll);
      const fallback = setTimeout(show, 100);
      return () => {
        done = true;
        cancelAnimationFrame(raf);
        clearTimeout(fallback);
      };
    }
    setState('closed');
    const element = ref.current;
    const wait = timeout * motionScale();
    if (!element || wait <= 0) {
      setMounted(false);
      return;
    }
    const finish = () => setMounted(false);
    const onEnd = (event: TransitionEvent) => {
      if (event.target === element) finish();
    };
    element.addEventListener('transitionend', onEnd);
    const timer = setTimeout(finish, wait);
    return () => {
      element.removeEventListener('transitionend', onEnd);
      clearTimeout(timer);
    };
  }, [open, timeout]);

  return { mounted: mounted || open, state: open ? state : 'closed', ref } as const;
}
