// The theme preference, its stored form under the storage key and how it is written onto the root element.

export type ThemeChoice = 'system' | 'light' | 'dark';
export type Accent = 'pink' | 'orange' | 'amber' | 'blue' | 'violet';
export type Motion = 'auto' | 'full' | 'reduced';

export interface ThemePreference {
  theme: ThemeChoice;
  accent: Accent;
  motion: Motion;
}

export const THEMES: readonly ThemeChoice[] = ['system', 'light', 'dark'];
export const ACCENTS: readonly Accent[] = ['pink', 'orange', 'amber', 'blue', 'violet'];
export const MOTIONS: readonly Motion[] = ['auto', 'full', 'reduced'];

/** Inline accent overrides a custom accent would have set; removed whenever the theme is applied. */
const INLINE_ACCENT_PROPERTIES = [
  '--nx-accent',
  '--nx-on-accent',
  '--nx-accent-deep',
  '--nx-accent-light',
  '--nx-accent-fill',
  '--nx-accent-fill-hover',
  '--nx-logo-snout-light',
  '--nx-logo-snout-dark',
];

export function resolveTheme(theme: ThemeChoice, systemDark: boolean): 'light' | 'dark' {
  return theme === 'system' ? (systemDark ? 'dark' : 'light') : theme;
}

/** Each stored field is taken on its own; an unknown value keeps the fallback's, bad JSON keeps all of it. */
export function readStoredPreference(key: string, fallback: ThemePreference): ThemePreference {
  let stored: unknown;
  try {
    const text = localStorage.getItem(key);
    if (text == null) return fallback;
    stored = JSON.parse(text);
  } catch {
    return fallback;
  }
  if (typeof stored !== 'object' || stored === null) return fallback;
  const record = stored as Record<string, unknown>;
  const pick = <T extends string>(value: unknown, allowed: readonly T[], otherwise: T) =>
    allowed.includes(value as T) ? (value as T) : otherwise;
  return {
    theme: pick(record.theme, THEMES, fallback.theme),
    accent: pick(record.accent, ACCENTS, fallback.accent),
    motion: pick(record.motion, MOTIONS, fallback.motion),
  };
}

export function writeStoredPreference(key: string, preference: ThemePreference): void {
  try {
    localStorage.setItem(key, JSON.stringify({ theme: preference.theme, accent: preference.accent, motion: preference.motion }));
  } catch {
    // Storage full or unavailable: the choice lasts for this page only.
  }
}

export function writeResolvedTheme(root: HTMLElement, resolved: 'light' | 'dark'): void {
  root.setAttribute('data-theme', resolved);
  root.style.colorScheme = resolved;
}

export function applyThemeToRoot(root: HTMLElement, resolved: 'light' | 'dark', accent: Accent, motion: Motion): void {
  writeResolvedTheme(root, resolved);
  root.setAttribute('data-accent', accent);
  for (const property of INLINE_ACCENT_PROPERTIES) root.style.removeProperty(property);
  if (motion === 'auto') root.removeAttribute('data-motion');
  else root.setAttribute('data-motion', motion);
}
