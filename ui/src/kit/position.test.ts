import { describe, expect, it } from 'vitest';
import { computePosition, rectOf, type Placement } from './position';

const viewport = { width: 1000, height: 800 };

describe('computePosition', () => {
  it.each<[string, ReturnType<typeof rectOf>, { width: number; height: number }, Placement, Partial<ReturnType<typeof computePosition>>]>([
    ['below, start-aligned', rectOf(100, 100, 80, 30), { width: 200, height: 150 }, 'bottom-start', { x: 100, y: 138, side: 'bottom', align: 'start', availableHeight: 654 }],
    ['below, centred', rectOf(100, 100, 80, 30), { width: 200, height: 150 }, 'bottom', { x: 40, y: 138 }],
    ['below, end-aligned, shifted in from the left edge', rectOf(20, 100, 40, 30), { width: 200, height: 150 }, 'bottom-end', { x: 8, y: 138 }],
    ['flips above when the bottom lacks room and the top has more', rectOf(100, 700, 80, 30), { width: 200, height: 300 }, 'bottom-start', { side: 'top', y: 392, availableHeight: 684 }],
    ['keeps its side when the other has less room, list at least 96 high', rectOf(100, 60, 80, 680), { width: 200, height: 300 }, 'bottom-start', { side: 'bottom', availableHeight: 96, height: 96, y: 696 }],
    ['shifts back inside the right edge', rectOf(950, 100, 40, 30), { width: 200, height: 100 }, 'bottom-start', { x: 792 }],
    ['right of the anchor, start-aligned', rectOf(100, 100, 80, 30), { width: 160, height: 100 }, 'right-start', { x: 188, y: 100, side: 'right' }],
    ['flips from right to left', rectOf(900, 100, 80, 30), { width: 160, height: 100 }, 'right-start', { x: 732, side: 'left' }],
    ['caps the width at the viewport less the padding', rectOf(100, 100, 80, 30), { width: 1200, height: 100 }, 'bottom-start', { x: 8, width: 984, availableWidth: 984 }],
    ['rounds to whole pixels', rectOf(100.4, 100.2, 80.3, 30.1), { width: 200, height: 100 }, 'bottom-start', { x: 100, y: 138 }],
  ])('%s', (_, anchor, size, placement, expected) => {
    expect(computePosition({ anchor, size, viewport, placement })).toMatchObject(expected);
  });

  it('honours the offset, the alignment offset and turned-off flip and shift', () => {
    const anchor = rectOf(950, 700, 40, 30);
    expect(computePosition({ anchor, size: { width: 200, height: 300 }, viewport, placement: 'bottom-start', offset: 2, alignOffset: -6, flip: false, shift: false })).toMatchObject({
      side: 'bottom',
      x: 944,
      y: 732,
    });
  });
});
