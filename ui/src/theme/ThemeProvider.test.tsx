import { act, render, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ThemeProvider, useTheme } from './ThemeProvider';

const KEY = 'strovant-ui';
let systemDark = false;
const listeners = new Set<() => void>();

function stubMatchMedia() {
  vi.stubGlobal('matchMedia', (query: string) => ({
    get matches() {
      return query.includes('dark') ? systemDark : false;
    },
    media: query,
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  }));
}

function setSystemDark(dark: boolean) {
  systemDark = dark;
  act(() => listeners.forEach((fn) => fn()));
}

const root = document.documentElement;
const wrapper = ({ children }: { children: ReactNode }) => (
  <ThemeProvider storageKey={KEY} locale="zh-CN" cornerFallback={false}>
    {children}
  </ThemeProvider>
);

describe('ThemeProvider', () => {
  beforeEach(() => {
    localStorage.clear();
    systemDark = false;
    listeners.clear();
    stubMatchMedia();
    for (const name of ['data-theme', 'data-accent', 'data-motion', 'style']) root.removeAttribute(name);
  });
  afterEach(() => vi.unstubAllGlobals());

  it('starts from the defaults on empty storage and stores them', () => {
    systemDark = true;
    const { result } = renderHook(() => useTheme(), { wrapper });
    expect(result.current).toMatchObject({ theme: 'system', resolvedTheme: 'dark', accent: 'pink', motion: 'auto' });
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.style.colorScheme).toBe('dark');
    expect(root.getAttribute('data-accent')).toBe('pink');
    expect(root.hasAttribute('data-motion')).toBe(false);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ theme: 'system', accent: 'pink', motion: 'auto' });
  });

  it('applies the stored choice to the root', () => {
    localStorage.setItem(KEY, JSON.stringify({ theme: 'dark', accent: 'blue', motion: 'reduced' }));
    render(<ThemeProvider storageKey={KEY}>页面</ThemeProvider>);
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.getAttribute('data-accent')).toBe('blue');
    expect(root.getAttribute('data-motion')).toBe('reduced');
  });

  it.each([
    ['{"theme":"sepia","accent":"violet","motion":"full"}', { theme: 'system', accent: 'violet', motion: 'full' }],
    ['{"theme":"light","accent":"teal","motion":7}', { theme: 'light', accent: 'pink', motion: 'auto' }],
    ['not json', { theme: 'system', accent: 'pink', motion: 'auto' }],
    ['[1,2]', { theme: 'system', accent: 'pink', motion: 'auto' }],
    ['null', { theme: 'system', accent: 'pink', motion: 'auto' }],
  ])('reads %s field by field and rewrites the entry with valid values', (stored, expected) => {
    localStorage.setItem(KEY, stored);
    const { result } = renderHook(() => useTheme(), { wrapper });
    expect(result.current).toMatchObject(expected);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual(expected);
  });

  it('follows the system setting live only while the theme is "system"', () => {
    const { result } = renderHook(() => useTheme(), { wrapper });
    setSystemDark(true);
    expect(root.getAttribute('data-theme')).toBe('dark');
    act(() => result.current.setTheme('light'));
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(root.style.colorScheme).toBe('light');
    setSystemDark(false);
    setSystemDark(true);
    expect(result.current.resolvedTheme).toBe('light');
    act(() => result.current.setTheme('system'));
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(JSON.parse(localStorage.getItem(KEY)!).theme).toBe('system');
  });

  it('ignores unknown accents and motions and removes inline accent overrides', () => {
    root.style.setProperty('--nx-accent', 'red');
    const { result } = renderHook(() => useTheme(), { wrapper });
    expect(root.style.getPropertyValue('--nx-accent')).toBe('');
    act(() => result.current.setAccent('teal' as never));
    act(() => result.current.setMotion('slow' as never));
    expect(result.current).toMatchObject({ accent: 'pink', motion: 'auto' });
    act(() => result.current.setAccent('amber'));
    act(() => result.current.setMotion('full'));
    expect(root.getAttribute('data-accent')).toBe('amber');
    expect(root.getAttribute('data-motion')).toBe('full');
  });

  it('survives storage that throws', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    const { result } = renderHook(() => useTheme(), { wrapper });
    act(() => result.current.setTheme('dark'));
    expect(root.getAttribute('data-theme')).toBe('dark');
    vi.restoreAllMocks();
  });

  it('gives fixed values and inert setters outside a provider', () => {
    const { result } = renderHook(() => useTheme());
    expect(result.current).toMatchObject({ theme: 'light', resolvedTheme: 'light', accent: 'pink', motion: 'auto' });
    act(() => result.current.setTheme('dark'));
    expect(root.hasAttribute('data-theme')).toBe(false);
  });
});
