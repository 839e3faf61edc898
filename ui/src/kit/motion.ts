// Motion routines shared by the kit: the motion scale read from the theme, spring curves by the damped
// oscillator model (the same curves the token sheet holds), and a Web Animations helper that honours both.

export interface SpringParams {
  stiffness?: number;
  damping?: number;
  mass?: number;
  precision?: number;
}

export interface Spring {
  /** Settle time in whole milliseconds. */
  duration: number;
  /** A linear() easing sampled from the step response. */
  easing: string;
  /** How far the response overshoots 1 (0 for a critically or over-damped spring). */
  overshoot: number;
}

export type SpringPreset = 'soft' | 'spring' | 'snappy' | 'bouncy' | 'wobbly';

export const SPRING_PRESETS: Record<SpringPreset, { stiffness: number; damping: number; fallback: string }> = {
  soft: { stiffness: 170, damping: 26, fallback: 'cubic-bezier(.22, 1, .36, 1)' },
  spring: { stiffness: 260, damping: 24, fallback: 'cubic-bezier(.3, 1.3, .5, 1)' },
  snappy: { stiffness: 520, damping: 34, fallback: 'cubic-bezier(.3, 1.25, .45, 1)' },
  bouncy: { stiffness: 300, damping: 18, fallback: 'cubic-bezier(.3, 1.7, .5, 1)' },
  wobbly: { stiffness: 180, damping: 9, fallback: 'cubic-bezier(.3, 2.3, .5, 1)' },
};

const STEP = 1 / 240;

/** Step response x(t) of a unit mass-spring-damper released from 0 towards 1. */
function stepResponse(stiffness: number, damping: number, mass: number): (t: number) => number {
  const omega = Math.sqrt(stiffness / mass);
  const zeta = damping / (2 * Math.sqrt(stiffness * mass));
  if (zeta < 1) {
    const wd = omega * Math.sqrt(1 - zeta * zeta);
    return (t) => 1 - Math.exp(-zeta * omega * t) * (Math.cos(wd * t) + ((zeta * omega) / wd) * Math.sin(wd * t));
  }
  if (zeta === 1) return (t) => 1 - Math.exp(-omega * t) * (1 + omega * t);
  const wd = omega * Math.sqrt(zeta * zeta - 1);
  return (t) => 1 - Math.exp(-zeta * omega * t) * (Math.cosh(wd * t) + ((zeta * omega) / wd) * Math.sinh(wd * t));
}

export function spring({ stiffness = 260, damping = 24, mass = 1, precision = 0.004 }: SpringParams = {}): Spring {
  const x = stepResponse(stiffness, damping, mass);
  let t = 3;
  while (t > 0 && Math.abs(x(t) - 1) <= precision) t -= STEP;
  const settle = t + STEP;
  const n = Math.min(48, Math.max(18, Math.round(settle * 70)));
  const points: number[] = [];
  let peak = 0;
  for (let i = 0; i <= n; i++) {
    const value = i === n ? 1 : Math.round(x((settle * i) / n) * 1000) / 1000;
    peak = Math.max(peak, value);
    points.push(value);
  }
  return {
    duration: Math.round(settle * 1000),
    easing: `linear(${points.join(', ')})`,
    overshoot: Math.max(0, Math.round((peak - 1) * 1000) / 1000),
  };
}

/** The motion scale from the root's `--nx-ms`: 1 when unreadable, 0 under reduced motion. */
export function motionScale(): number {
  if (typeof document === 'undefined' || typeof getComputedStyle === 'undefined') return 1;
  const raw = getComputedStyle(document.documentElement).getPropertyValue('--nx-ms').trim();
  const value = raw === '' ? NaN : Number(raw);
  return Number.isFinite(value) ? value : 1;
}

let linearSupport: boolean | undefined;
function supportsLinearEasing(): boolean {
  if (linearSupport === undefined) {
    linearSupport = typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && CSS.supports('transition-timing-function', 'linear(0, 1)');
  }
  return linearSupport;
}

export interface AnimateOptions extends Omit<KeyframeAnimationOptions, 'duration' | 'delay'> {
  duration?: number;
  delay?: number;
  spring?: SpringPreset | SpringParams;
}

/** Runs a Web Animation scaled by the motion scale; nothing when the element cannot animate. */
export function animate(element: Element | null | undefined, keyframes: Keyframe[], options: AnimateOptions = {}): Animation | undefined {
  if (!element || typeof (element as HTMLElement).animate !== 'function') return undefined;
  const { spring: springOption, duration: given, delay: givenDelay = 0, ...rest } = options;
  let duration = given ?? 240;
  let easing = rest.easing ?? 'cubic-bezier(.22, 1, .36, 1)';
  if (springOption) {
    const preset = typeof springOption === 'string' ? SPRING_PRESETS[springOption] : undefined;
    const curve = spring(preset ?? (springOption as SpringParams));
    duration = given ?? curve.duration;
    easing = supportsLinearEasing() ? curve.easing : (preset?.fallback ?? 'cubic-bezier(.22, 1, .36, 1)');
  }
  const scale = motionScale();
  const delay = givenDelay * scale;
  return (element as HTMLElement).animate(keyframes, {
    ...rest,
    easing,
    duration: duration * scale,
    delay,
    fill: rest.fill ?? (delay > 0 ? 'backwards' : undefined),
  });
}

/** Rectangles of elements before a change, for `animateReorder` after it. */
export function snapshotRects(elements: Iterable<Element>): Map<Element, DOMRect> {
  const rects = new Map<Element, DOMRect>();
  for (const element of elements) rects.set(element, element.getBoundingClientRect());
  return rects;
}

/** Each element still connected that moved by half a pixel or more glides from its old place with the spring. */
export function animateReorder(before: Map<Element, DOMRect>): void {
  for (const [element, old] of before) {
    if (!element.isConnected) continue;
    const now = element.getBoundingClientRect();
    const dx = old.left - now.left;
    const dy = old.top - now.top;
    if (Math.abs(dx) < 0.5 && Math.abs(dy) < 0.5) continue;
    animate(element, [{ transform: `translate(${dx}px, ${dy}px)` }, { transform: 'none' }], { spring: 'spring' });
  }
}

/** Standard times of floating surfaces, in milliseconds before the motion scale. */
export const FLOAT_TIMES = { enter: 303, fade: 100, exit: 160 } as const;
