import {
  getSupportedIndicators,
  getSupportedOverlays,
  registerIndicator,
  registerOverlay,
  type IndicatorTemplate,
  type OverlayFigure,
  type OverlayTemplate,
} from 'klinecharts';
import { structureGeometry, type MacdLookup, type StructureGeometry } from './convert';
import type { ChartPalette } from './palette';
import type { ChartPayload } from './payload';

// The two extensions the page registers in the chart library: the MACD indicator fed with the back
// end's own values, and the overlay that draws the structure (centres, strokes, markers).

export const CHAN_MACD = 'CHAN_MACD';
export const CHAN_STRUCTURE = 'CHAN_STRUCTURE';

// The library deep-copies plain extra data on every override (a Map comes out empty, a payload is copied
// whole), so both extensions take their extra data as a function that returns the current values.

/** What the MACD indicator's extra data returns. */
export type MacdExtra = () => { lookup: MacdLookup; palette: ChartPalette };

/** What the structure overlay's extra data returns. */
export type StructureExtra = () => { payload: ChartPayload | null; palette: ChartPalette | null };

interface MacdRow {
  dif?: number;
  dea?: number;
  hist?: number;
}

const orNone = (value: number | null | undefined) => (value === null || value === undefined ? undefined : value);

/** Values by bar timestamp only: MACD is never computed here, a bar without an entry has none. */
export function macdRows(timestamps: readonly number[], lookup: MacdLookup | undefined): MacdRow[] {
  return timestamps.map((t) => {
    const entry = lookup?.get(t);
    return entry ? { dif: orNone(entry.dif), dea: orNone(entry.dea), hist: orNone(entry.hist) } : {};
  });
}

const macdIndicator: IndicatorTemplate<MacdRow, number, MacdExtra | undefined> = {
  name: CHAN_MACD,
  shortName: 'MACD',
  precision: 3,
  figures: [
    { key: 'dif', title: 'DIF: ', type: 'line' },
    { key: 'dea', title: 'DEA: ', type: 'line' },
    {
      key: 'hist',
      title: 'MACD: ',
      type: 'bar',
      baseValue: 0,
      styles: ({ data, indicator }) => {
        const palette = (indicator.extendData as MacdExtra | undefined)?.().palette;
        const value = data.current?.hist ?? 0;
        return { style: 'fill', color: value >= 0 ? palette?.up : palette?.down };
      },
    },
  ],
  calc: (dataList, indicator) => macdRows(dataList.map((bar) => bar.timestamp), indicator.extendData?.().lookup),
  shouldUpdate: () => ({ calc: true, draw: true }),
};

export const MARKER_OFFSET = 14;

/**
 * The overlay's figures for one geometry, in drawing order: centres, finished strokes, the extending
 * stroke, the unfinished stroke, markers. `x` and `y` convert a timestamp and a price to pixels.
 */
export function structureFigures(geometry: StructureGeometry, palette: ChartPalette, x: (time: number) => number, y: (price: number) => number): OverlayFigure[] {
  const figures: OverlayFigure[] = [];
  for (const centre of geometry.centres) {
    const left = x(centre.startTime);
    const right = x(centre.endTime);
    const top = y(centre.zg);
    const bottom = y(centre.zd);
    figures.push({
      type: 'rect',
      ignoreEvent: true,
      attrs: { x: Math.min(left, right), y: Math.min(top, bottom), width: Math.max(4, Math.abs(right - left)), height: Math.max(2, Math.abs(bottom - top)) },
      styles: { style: 'stroke_fill', color: palette.centreFill, borderColor: palette.centreBorder, borderSize: 1, borderStyle: 'solid' },
    });
  }
  const line = (s: StructureGeometry['strokes'][number], styles: object): OverlayFigure => ({
    type: 'line',
    ignoreEvent: true,
    attrs: { coordinates: [{ x: x(s.startTime), y: y(s.startPrice) }, { x: x(s.endTime), y: y(s.endPrice) }] },
    styles,
  });
  for (const stroke of geometry.strokes) figures.push(line(stroke, { style: 'solid', size: 1.55, color: palette.stroke }));
  if (geometry.extending) figures.push(line(geometry.extending, { style: 'dashed', dashedValue: [5, 4], size: 1.5, color: palette.accent }));
  if (geometry.unfinished) figures.push(line(geometry.unfinished, { style: 'dashed', dashedValue: [3, 4], size: 1.35, color: palette.textSecondary }));
  for (const marker of geometry.markers) {
    const colour = marker.buy ? palette.up : palette.down;
    figures.push({
      type: 'text',
      ignoreEvent: true,
      attrs: { x: x(marker.time), y: y(marker.price) + (marker.buy ? MARKER_OFFSET : -MARKER_OFFSET), text: marker.kind, align: 'center', baseline: 'middle' },
      styles: {
        style: 'fill',
        color: palette.card,
        backgroundColor: colour,
        borderColor: colour,
        borderSize: 1,
        size: 11,
        weight: 600,
        family: palette.fontFamily,
        borderRadius: 4,
        paddingLeft: 5,
        paddingRight: 5,
        paddingTop: 2,
        paddingBottom: 2,
      },
    });
  }
  return figures;
}

const structureOverlay: OverlayTemplate<StructureExtra | undefined> = {
  name: CHAN_STRUCTURE,
  totalStep: 1,
  needDefaultPointFigure: false,
  needDefaultXAxisFigure: false,
  needDefaultYAxisFigure: false,
  createPointFigures: ({ overlay, xAxis, yAxis }) => {
    const extra = overlay.extendData?.();
    if (!extra?.payload || !extra.palette || !xAxis || !yAxis) return [];
    return structureFigures(
      structureGeometry(extra.payload),
      extra.palette,
      (t) => xAxis.convertTimestampToPixel(t),
      (p) => yAxis.convertToPixel(p),
    );
  },
};

/** Registers both extensions unless the library already lists them; repeated calls do nothing. */
export function registerChanChartExtensions(): void {
  if (!getSupportedIndicators().includes(CHAN_MACD)) registerIndicator(macdIndicator as IndicatorTemplate);
  if (!getSupportedOverlays().includes(CHAN_STRUCTURE)) registerOverlay(structureOverlay as OverlayTemplate);
}
