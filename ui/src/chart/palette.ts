import type { DeepPartial, Styles } from 'klinecharts';

// The chart's colours, read from the theme's custom properties on the root element. A value that refers
// to other properties or mixes colours is resolved to a computed colour through one hidden probe element.

export interface ChartPalette {
  up: string;
  down: string;
  accent: string;
  stroke: string;
  centreFill: string;
  centreBorder: string;
  text: string;
  textSecondary: string;
  textMuted: string;
  line: string;
  lineStrong: string;
  crosshairBg: string;
  card: string;
  fontFamily: string;
}

type ColourKey = Exclude<keyof ChartPalette, 'fontFamily'>;

// [custom property, share of the colour in percent (mixed with transparent), fallback when unset]
const SOURCES: Record<ColourKey, [string, number, 'currentColor' | 'transparent']> = {
  up: ['--nx-danger', 100, 'currentColor'],
  down: ['--nx-success', 100, 'currentColor'],
  accent: ['--nx-accent', 100, 'currentColor'],
  stroke: ['--nx-text', 84, 'transparent'],
  centreFill: ['--nx-accent', 10, 'transparent'],
  centreBorder: ['--nx-accent', 58, 'transparent'],
  text: ['--nx-text', 100, 'currentColor'],
  textSecondary: ['--nx-text-2', 100, 'currentColor'],
  textMuted: ['--nx-text-3', 100, 'currentColor'],
  line: ['--nx-line', 100, 'transparent'],
  lineStrong: ['--nx-line-2', 100, 'transparent'],
  crosshairBg: ['--nx-well-2', 100, 'transparent'],
  card: ['--nx-card', 100, 'transparent'],
};

let probe: HTMLElement | null = null;
let cached: { fingerprint: string; palette: ChartPalette } | null = null;

export function themeFingerprint(root: HTMLElement = document.documentElement): string {
  return [
    root.getAttribute('data-theme'),
    root.getAttribute('data-accent'),
    root.getAttribute('data-density'),
    root.getAttribute('data-font-size'),
    root.className,
    root.getAttribute('style'),
  ].join('|');
}

function resolve(colour: string): string {
  if (!probe || !probe.isConnected) {
    probe = document.createElement('span');
    probe.setAttribute('aria-hidden', 'true');
    probe.style.cssText = 'position:absolute;width:0;height:0;overflow:hidden;visibility:hidden;pointer-events:none';
    document.body.appendChild(probe);
  }
  probe.style.color = '';
  probe.style.color = colour;
  return getComputedStyle(probe).color || colour;
}

function readPalette(): ChartPalette {
  const root = document.documentElement;
  const style = getComputedStyle(root);
  const out = {} as ChartPalette;
  for (const key of Object.keys(SOURCES) as ColourKey[]) {
    const [name, share, fallback] = SOURCES[key];
    const raw = style.getPropertyValue(name).trim();
    if (!raw) {
      out[key] = fallback === 'transparent' ? 'transparent' : resolve('currentColor');
      continue;
    }
    const colour = share === 100 ? raw : `color-mix(in srgb, ${raw} ${share}%, transparent)`;
    out[key] = share === 100 && !raw.includes('var(') && !raw.includes('(') ? raw : resolve(colour);
  }
  out.fontFamily = style.getPropertyValue('--nx-font').trim() || 'system-ui, sans-serif';
  return out;
}

/** The palette; unless forced, the cached one as long as the theme's fingerprint is unchanged. */
export function chartPalette(force = false): ChartPalette {
  const fingerprint = themeFingerprint();
  if (!force && cached && cached.fingerprint === fingerprint) return cached.palette;
  cached = { fingerprint, palette: readPalette() };
  return cached.palette;
}

/** The library style set for a palette; passed at creation and again on every theme change. */
export function chartStylesFor(p: ChartPalette): DeepPartial<Styles> {
  const family = p.fontFamily;
  const gridLine = { show: true, size: 1, color: p.line, style: 'dashed' as const, dashedValue: [3, 3] };
  const crossLine = { show: true, size: 1, color: p.textMuted, style: 'dashed' as const, dashedValue: [4, 3] };
  const crossText = {
    show: true,
    color: p.text,
    backgroundColor: p.crosshairBg,
    borderColor: p.lineStrong,
    size: 11,
    family,
  };
  const axis = {
    axisLine: { show: true, size: 1, color: p.line },
    tickLine: { show: true, size: 1, length: 3, color: p.line },
    tickText: { show: true, color: p.textMuted, size: 11, family },
  };
  return {
    grid: { show: true, horizontal: gridLine, vertical: gridLine },
    candle: {
      type: 'candle_solid',
      bar: {
        compareRule: 'current_open',
        upColor: p.up,
        downColor: p.down,
        noChangeColor: p.textMuted,
        upBorderColor: p.up,
        downBorderColor: p.down,
        noChangeBorderColor: p.textMuted,
        upWickColor: p.up,
        downWickColor: p.down,
        noChangeWickColor: p.textMuted,
      },
      priceMark: {
        show: true,
        high: { show: true, color: p.textSecondary, textSize: 11, textFamily: family },
        low: { show: true, color: p.textSecondary, textSize: 11, textFamily: family },
        last: {
          show: true,
          compareRule: 'current_open',
          upColor: p.up,
          downColor: p.down,
          noChangeColor: p.textMuted,
          line: { show: true, style: 'dashed', dashedValue: [4, 4], size: 1 },
          text: { show: true, color: p.card, size: 11, family },
        },
      },
      tooltip: { showRule: 'none' },
    },
    indicator: {
      ohlc: { compareRule: 'current_open', upColor: p.up, downColor: p.down, noChangeColor: p.textMuted },
      bars: [{ style: 'fill', upColor: p.up, downColor: p.down, noChangeColor: p.textMuted }],
      lines: [p.accent, p.textSecondary, p.up].map((color) => ({ style: 'solid' as const, smooth: false, size: 1.4, color })),
      tooltip: {
        showRule: 'always',
        showType: 'standard',
        offsetLeft: 8,
        offsetTop: 2,
        offsetRight: 8,
        offsetBottom: 2,
        title: { size: 10.5, color: p.textMuted, family },
        legend: { size: 10.5, color: p.textSecondary, family },
      },
    },
    xAxis: axis,
    yAxis: axis,
    separator: { size: 1, color: p.line, fill: true, activeBackgroundColor: p.centreFill },
    crosshair: {
      show: true,
      horizontal: { show: true, line: crossLine, text: crossText },
      vertical: { show: true, line: crossLine, text: crossText },
    },
  };
}
