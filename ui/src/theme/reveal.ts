import { writeResolvedTheme } from './preference';

// The theme change revealed as a circle growing from a point, through a view transition. Calls are
// numbered: a newer call ends a running reveal at once and applies its own theme without animation.

export interface RevealState {
  serial: number;
  running?: { transition: ViewTransition; serial: number };
}

interface RevealRequest {
  root: HTMLElement;
  from: 'light' | 'dark';
  to: 'light' | 'dark';
  origin?: { x: number; y: number };
  scale: number;
  /** Makes the choice the provider's state; the provider then writes the root as usual. */
  adopt(): void;
}

/** cubic-bezier(0.4, 0, 0.2, 1) at progress t, x solved by up to six Newton steps. */
export function revealEase(t: number): number {
  const [x1, y1, x2, y2] = [0.4, 0, 0.2, 1];
  const bezier = (a: number, b: number, s: number) => 3 * a * s * (1 - s) ** 2 + 3 * b * s * s * (1 - s) + s ** 3;
  const slope = (a: number, b: number, s: number) => 3 * a * (1 - s) ** 2 + 6 * (b - a) * s * (1 - s) + 3 * (1 - b) * s * s;
  let s = t;
  for (let i = 0; i < 6; i++) {
    const d = slope(x1, x2, s);
    if (Math.abs(d) < 1e-6) break;
    s -= (bezier(x1, x2, s) - t) / d;
    s = Math.min(1, Math.max(0, s));
  }
  return bezier(y1, y2, s);
}

export function revealTheme(state: RevealState, request: RevealRequest): void {
  const serial = ++state.serial;
  const { root } = request;
  if (state.running) {
    state.running.transition.skipTransition();
    state.running = undefined;
    root.classList.remove('nx-theming');
    writeResolvedTheme(root, request.to);
    request.adopt();
    return;
  }
  const start = (document as Document & { startViewTransition?: (update: () => void) => ViewTransition }).startViewTransition;
  if (!request.origin || !start || request.scale === 0 || document.hidden || request.from === request.to) {
    request.adopt();
    return;
  }
  const { x, y } = request.origin;
  const radius = Math.ceil(Math.hypot(Math.max(x, innerWidth - x), Math.max(y, innerHeight - y)));
  const duration = 520 * request.scale;
  root.classList.add('nx-theming');
  root.style.setProperty('--nx-theming-old-dur', `${duration + 80}ms`);
  try {
    const transition = start.call(document, () => {
      writeResolvedTheme(root, request.to);
      request.adopt();
    });
    state.running = { transition, serial };
    transition.ready.then(() => {
      const began = performance.now();
      const frame = (now: number) => {
        if (state.running?.serial !== serial) return;
        const t = Math.min(1, (now - began) / duration);
        root.animate({ clipPath: [`circle(${radius * revealEase(t)}px at ${x}px ${y}px)`] }, {
          duration: 0,
          fill: 'forwards',
          pseudoElement: '::view-transition-new(root)',
        });
        if (t < 1) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    }, () => undefined);
    transition.finished.finally(() => {
      if (state.running?.serial === serial) state.running = undefined;
      root.classList.remove('nx-theming');
      root.style.removeProperty('--nx-theming-old-dur');
    });
  } catch {
    state.running = undefined;
    root.classList.remove('nx-theming');
    writeResolvedTheme(root, request.to);
    request.adopt();
  }
}
