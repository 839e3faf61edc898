import { forwardRef, useLayoutEffect, useRef, useState, type HTMLAttributes, type ReactNode } from 'react';
import { cx } from './cx';
import { animate } from './motion';
import './display.css';

export interface NumberRollProps extends Omit<HTMLAttributes<HTMLSpanElement>, 'children'> {
  value: ReactNode;
  direction?: 'auto' | 1 | -1;
}

/** Which way a change rolls: up when the new value is numerically at least the old one. */
export function rollDirection(previous: ReactNode, next: ReactNode): 1 | -1 {
  const a = Number(String(previous).replace(/[^0-9.+-]/g, ''));
  const b = Number(String(next).replace(/[^0-9.+-]/g, ''));
  return Number.isFinite(a) && Number.isFinite(b) && b < a ? -1 : 1;
}

/** Shows a value and rolls changes in like a counter: the old copy slides out as the new slides in. */
export const NumberRoll = forwardRef<HTMLSpanElement, NumberRollProps>(function NumberRoll({ value, direction = 'auto', className, ...rest }, ref) {
  const [leaving, setLeaving] = useState<{ value: ReactNode; key: number; dir: 1 | -1 } | null>(null);
  const last = useRef(value);
  const serial = useRef(0);
  const current = useRef<HTMLSpanElement | null>(null);
  const old = useRef<HTMLSpanElement | null>(null);

  useLayoutEffect(() => {
    if (Object.is(last.current, value) || String(last.current) === String(value)) return;
    const dir = direction === 'auto' ? rollDirection(last.current, value) : direction;
    setLeaving({ value: last.current, key: ++serial.current, dir });
    last.current = value;
  }, [value, direction]);

  useLayoutEffect(() => {
    if (!leaving) return;
    const out = leaving.dir === 1 ? '-80%' : '80%';
    const from = leaving.dir === 1 ? '80%' : '-80%';
    const exit = animate(old.current, [{ transform: 'translateY(0)', opacity: 1 }, { transform: `translateY(${out})`, opacity: 0 }], { duration: 150, easing: 'ease-in', fill: 'forwards' });
    animate(current.current, [{ transform: `translateY(${from})`, opacity: 0 }, { transform: 'none', opacity: 1 }], { spring: 'spring' });
    const key = leaving.key;
    const done = () => setLeaving((now) => (now?.key === key ? null : now));
    if (exit) exit.finished.then(done, done);
    else done();
  }, [leaving]);

  return (
    <span ref={ref} className={cx('nx-roll', className)} data-direction={leaving ? (leaving.dir === 1 ? 'up' : 'down') : undefined} {...rest}>
      {leaving && (
        <span ref={old} className="nx-roll__old" aria-hidden="true" key={leaving.key}>
          {leaving.value}
        </span>
      )}
      <span ref={current} className="nx-roll__value">
        {value}
      </span>
    </span>
  );
});
