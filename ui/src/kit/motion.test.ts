import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { spring, SPRING_PRESETS } from './motion';

const tokenSheet = readFileSync(join(process.cwd(), 'src/theme/tokens.css'), 'utf8');
const TOKEN: Record<string, string> = { soft: '--nx-spring-soft', spring: '--nx-spring', snappy: '--nx-spring-snappy', bouncy: '--nx-spring-bouncy', wobbly: '--nx-spring-wobbly' };

describe('spring', () => {
  it.each([
    ['soft', 587],
    ['spring', 454],
    ['snappy', 325],
    ['bouncy', 542],
    ['wobbly', 1104],
  ] as const)('%s settles in %s ms and the token sheet holds its curve', (name, duration) => {
    const curve = spring(SPRING_PRESETS[name]);
    expect(curve.duration).toBe(duration);
    const points = curve.easing.slice('linear('.length, -1).split(', ');
    expect(points.length).toBeGreaterThanOrEqual(19);
    expect(points.length).toBeLessThanOrEqual(49);
    expect(points.at(-1)).toBe('1');
    expect(tokenSheet).toContain(`${TOKEN[name]}: ${curve.easing};`);
    expect(tokenSheet).toContain(`${TOKEN[name]}-dur: calc(${duration}ms * var(--nx-ms));`);
  });

  it('overshoots only when under-damped', () => {
    expect(spring({ stiffness: 100, damping: 20 }).overshoot).toBe(0); // critical
    expect(spring({ stiffness: 100, damping: 40 }).overshoot).toBe(0); // over-damped
    expect(spring(SPRING_PRESETS.wobbly).overshoot).toBeGreaterThan(0.3);
  });
});
