// Where an anchored popup goes: on the chosen side of its anchor unless the other side has more room,
// shifted to stay inside the viewport, with a list height of at least 96 px when room is short.

export type Side = 'top' | 'bottom' | 'left' | 'right';
export type Align = 'start' | 'center' | 'end';
export type Placement = Side | `${Side}-${Align}`;

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

/** How a popup is placed against its anchor. */
export interface PlacementOptions {
  placement?: Placement;
  offset?: number;
  alignOffset?: number;
  padding?: number;
  flip?: boolean;
  shift?: boolean;
}

export interface PositionInput extends PlacementOptions {
  anchor: Rect;
  size: { width: number; height: number };
  viewport: { width: number; height: number };
}

export interface Position {
  x: number;
  y: number;
  side: Side;
  align: Align;
  width: number;
  height: number;
  availableWidth: number;
  availableHeight: number;
}

const OPPOSITE: Record<Side, Side> = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' };
const MIN_LIST_HEIGHT = 96;

export function parsePlacement(placement: Placement): { side: Side; align: Align } {
  const [side, align = 'center'] = placement.split('-') as [Side, Align?];
  return { side, align };
}

function alongAxis(align: Align, start: number, end: number, extent: number): number {
  if (align === 'start') return start;
  if (align === 'end') return end - extent;
  return (start + end) / 2 - extent / 2;
}

export function computePosition({
  anchor,
  size,
  viewport,
  placement = 'bottom',
  offset = 8,
  alignOffset = 0,
  padding = 8,
  flip = true,
  shift = true,
}: PositionInput): Position {
  const parsed = parsePlacement(placement);
  const align = parsed.align;
  let side = parsed.side;
  const space: Record<Side, number> = {
    top: anchor.top - offset - padding,
    bottom: viewport.height - anchor.bottom - offset - padding,
    left: anchor.left - offset - padding,
    right: viewport.width - anchor.right - offset - padding,
  };
  const vertical = (s: Side) => s === 'top' || s === 'bottom';
  const extent = vertical(side) ? size.height : size.width;
  if (flip && extent > space[side] && space[OPPOSITE[side]] > space[side]) side = OPPOSITE[side];

  const availableWidth = viewport.width - 2 * padding;
  let x: number;
  let y: number;
  let width: number;
  let height: number;
  let availableHeight: number;
  if (vertical(side)) {
    availableHeight = Math.min(viewport.height - 2 * padding, Math.max(space[side], MIN_LIST_HEIGHT));
    width = Math.min(size.width, availableWidth);
    height = Math.min(size.height, availableHeight);
    y = side === 'bottom' ? anchor.bottom + offset : anchor.top - offset - height;
    x = alongAxis(align, anchor.left, anchor.right, width) + alignOffset;
  } else {
    availableHeight = viewport.height - 2 * padding;
    width = Math.min(size.width, availableWidth);
    height = Math.min(size.height, availableHeight);
    x = side === 'right' ? anchor.right + offset : anchor.left - offset - width;
    y = alongAxis(align, anchor.top, anchor.bottom, height) + alignOffset;
  }
  if (shift) {
    x = Math.min(Math.max(x, padding), Math.max(padding, viewport.width - padding - width));
    y = Math.min(Math.max(y, padding), Math.max(padding, viewport.height - padding - height));
  }
  return { x: Math.round(x), y: Math.round(y), side, align, width, height, availableWidth, availableHeight };
}

export function rectOf(left: number, top: number, width = 0, height = 0): Rect {
  return { left, top, width, height, right: left + width, bottom: top + height };
}
