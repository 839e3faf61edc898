import type { CSSProperties } from 'react';

// Layout values of Stack and Inline: a plain value or one per breakpoint, written as custom properties
// that the layout rules resolve with min-width media queries.

export type Responsive<T> = T | { base?: T; sm?: T; md?: T; lg?: T; xl?: T };
const BREAKPOINTS = ['base', 'sm', 'md', 'lg', 'xl'] as const;

export function spaceOf(step: number | string): string {
  if (typeof step === 'string') return step;
  return step === 0 ? '0px' : `var(--nx-s-${step})`;
}

const ALIGN: Record<string, string> = { start: 'flex-start', end: 'flex-end', center: 'center', stretch: 'stretch', baseline: 'baseline' };
const JUSTIFY: Record<string, string> = { start: 'flex-start', end: 'flex-end', center: 'center', between: 'space-between', around: 'space-around', evenly: 'space-evenly' };

export function layoutVars(entries: Record<string, [Responsive<number | string> | undefined, 'space' | 'align' | 'justify']>): CSSProperties {
  const style: Record<string, string> = {};
  for (const [name, [value, kind]] of Object.entries(entries)) {
    if (value === undefined) continue;
    const convert = (v: number | string) => (kind === 'space' ? spaceOf(v) : kind === 'align' ? (ALIGN[v] ?? String(v)) : (JUSTIFY[v] ?? String(v)));
    if (typeof value === 'object') {
      for (const breakpoint of BREAKPOINTS) {
        const v = value[breakpoint];
        if (v !== undefined) style[breakpoint === 'base' ? `--nx-l-${name}` : `--nx-l-${name}-${breakpoint}`] = convert(v);
      }
    } else style[`--nx-l-${name}`] = convert(value);
  }
  return style as CSSProperties;
}
