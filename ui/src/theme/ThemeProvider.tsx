import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { LocaleProvider } from '../kit/LocaleProvider';
import { TailContext } from '../kit/TailGlyph';
import { motionScale } from '../kit/motion';
import { useMediaQuery } from '../kit/useMediaQuery';
import {
  ACCENTS,
  applyThemeToRoot,
  readStoredPreference,
  resolveTheme,
  writeStoredPreference,
  type Accent,
  type Motion,
  type ThemeChoice,
  type ThemePreference,
} from './preference';
import { revealTheme, type RevealState } from './reveal';

export interface ThemeContextValue {
  theme: ThemeChoice;
  resolvedTheme: 'light' | 'dark';
  accent: Accent;
  motion: Motion;
  setTheme(theme: ThemeChoice, origin?: { x: number; y: number }): void;
  setAccent(accent: Accent): void;
  setMotion(motion: Motion): void;
}

const OUTSIDE: ThemeContextValue = {
  theme: 'light',
  resolvedTheme: 'light',
  accent: 'pink',
  motion: 'auto',
  setTheme() {},
  setAccent() {},
  setMotion() {},
};

const ThemeContext = createContext<ThemeContextValue>(OUTSIDE);

export function useTheme(): ThemeContextValue {
  return useContext(ThemeContext);
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

export interface ThemeProviderProps {
  defaultTheme?: ThemeChoice;
  defaultAccent?: Accent;
  defaultMotion?: Motion;
  /** Local-storage key of the preference; without one nothing is stored. */
  storageKey?: string;
  locale?: string;
  /** Replacement for the kit's loading glyph. */
  tail?: ReactNode;
  /** Painting superellipse corners by script where CSS cannot; this system keeps plain rounded corners. */
  cornerFallback?: boolean;
  children: ReactNode;
}

/**
 * Chooses the theme, accent and motion of a surface, remembers the choice under the storage key and
 * writes it onto the root element, where the token sheet reads it. Both surfaces mount one.
 */
export function ThemeProvider({
  defaultTheme = 'system',
  defaultAccent = 'pink',
  defaultMotion = 'auto',
  storageKey,
  locale,
  tail,
  children,
}: ThemeProviderProps) {
  const [preference, setPreference] = useState<ThemePreference>({ theme: defaultTheme, accent: defaultAccent, motion: defaultMotion });
  const [hydrated, setHydrated] = useState(!storageKey);
  const systemDark = useMediaQuery(DARK_QUERY);
  const resolvedTheme = resolveTheme(preference.theme, systemDark);
  const reveal = useRef<RevealState>({ serial: 0 });

  // Read the stored choice before the first paint, so the page never flashes the default theme.
  useLayoutEffect(() => {
    if (!storageKey) return;
    setPreference((current) => readStoredPreference(storageKey, current));
    setHydrated(true);
  }, [storageKey]);

  useLayoutEffect(() => {
    if (hydrated) applyThemeToRoot(document.documentElement, resolvedTheme, preference.accent, preference.motion);
  }, [hydrated, resolvedTheme, preference.accent, preference.motion]);

  useEffect(() => {
    if (hydrated && storageKey) writeStoredPreference(storageKey, preference);
  }, [hydrated, storageKey, preference]);

  const resolvedRef = useRef(resolvedTheme);
  resolvedRef.current = resolvedTheme;
  const systemDarkRef = useRef(systemDark);
  systemDarkRef.current = systemDark;

  const setTheme = useCallback((theme: ThemeChoice, origin?: { x: number; y: number }) => {
    const adopt = () => setPreference((current) => (current.theme === theme ? current : { ...current, theme }));
    revealTheme(reveal.current, {
      root: document.documentElement,
      from: resolvedRef.current,
      to: resolveTheme(theme, systemDarkRef.current),
      origin,
      scale: motionScale(),
      adopt,
    });
  }, []);
  const setAccent = useCallback((accent: Accent) => {
    if (ACCENTS.includes(accent)) setPreference((current) => (current.accent === accent ? current : { ...current, accent }));
  }, []);
  const setMotion = useCallback((motion: Motion) => {
    if (motion === 'auto' || motion === 'full' || motion === 'reduced') {
      setPreference((current) => (current.motion === motion ? current : { ...current, motion }));
    }
  }, []);

  const value = useMemo<ThemeContextValue>(
    () => ({ ...preference, resolvedTheme, setTheme, setAccent, setMotion }),
    [preference, resolvedTheme, setTheme, setAccent, setMotion],
  );

  return (
    <ThemeContext.Provider value={value}>
      <LocaleProvider locale={locale}>
        <TailContext.Provider value={tail}>{children}</TailContext.Provider>
      </LocaleProvider>
    </ThemeContext.Provider>
  );
}
