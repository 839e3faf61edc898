import { afterEach, describe, expect, it, vi } from 'vitest';
import { revealEase, revealTheme, type RevealState } from './reveal';

function fakeTransition() {
  let finish!: () => void;
  const finished = new Promise<void>((resolve) => (finish = resolve));
  return { transition: { ready: new Promise<void>(() => {}), finished, updateCallbackDone: Promise.resolve(), skipTransition: vi.fn(() => finish()) }, finish };
}

describe('theme reveal', () => {
  afterEach(() => {
    Reflect.deleteProperty(document, 'startViewTransition');
    document.documentElement.className = '';
    document.documentElement.removeAttribute('data-theme');
  });

  it('changes at once without an origin, without view transitions, without motion or without a change', () => {
    const root = document.documentElement;
    for (const request of [
      { origin: undefined, scale: 1, from: 'light', to: 'dark' },
      { origin: { x: 1, y: 1 }, scale: 1, from: 'light', to: 'dark' }, // no startViewTransition here
      { origin: { x: 1, y: 1 }, scale: 0, from: 'light', to: 'dark' },
    ] as const) {
      const adopt = vi.fn();
      revealTheme({ serial: 0 }, { root, adopt, ...request });
      expect(adopt).toHaveBeenCalledTimes(1);
      expect(root.classList.contains('nx-theming')).toBe(false);
    }
  });

  it('ends a running reveal when a newer change comes and applies that change directly', async () => {
    const root = document.documentElement;
    const first = fakeTransition();
    const start = vi.fn((update: () => void) => {
      update();
      return first.transition;
    });
    Object.defineProperty(document, 'startViewTransition', { value: start, configurable: true });
    const state: RevealState = { serial: 0 };
    const adoptDark = vi.fn();
    revealTheme(state, { root, from: 'light', to: 'dark', origin: { x: 10, y: 20 }, scale: 1, adopt: adoptDark });
    expect(root.classList.contains('nx-theming')).toBe(true);
    expect(root.getAttribute('data-theme')).toBe('dark');
    const adoptLight = vi.fn();
    revealTheme(state, { root, from: 'dark', to: 'light', origin: { x: 10, y: 20 }, scale: 1, adopt: adoptLight });
    expect(first.transition.skipTransition).toHaveBeenCalled();
    expect(start).toHaveBeenCalledTimes(1);
    expect(root.classList.contains('nx-theming')).toBe(false);
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(root.style.colorScheme).toBe('light');
    expect(adoptLight).toHaveBeenCalledTimes(1);
  });

  it.each([
    [0, 0],
    [1, 1],
  ])('eases %s to %s and rises monotonically in between', (t, value) => {
    expect(revealEase(t)).toBeCloseTo(value, 6);
    const samples = Array.from({ length: 21 }, (_, i) => revealEase(i / 20));
    samples.slice(1).forEach((v, i) => expect(v).toBeGreaterThanOrEqual(samples[i]));
  });
});
