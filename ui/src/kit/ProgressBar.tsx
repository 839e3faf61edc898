import { forwardRef, type CSSProperties, type HTMLAttributes } from 'react';
import { cx, flag } from './cx';
import './display.css';

export interface ProgressBarProps extends HTMLAttributes<HTMLDivElement> {
  /** None means indeterminate. */
  value?: number | null;
  max?: number;
  label?: string;
  tone?: 'accent' | 'success' | 'warning' | 'danger' | 'info';
  size?: 'sm' | 'md' | 'lg';
  noDoneState?: boolean;
}

export const ProgressBar = forwardRef<HTMLDivElement, ProgressBarProps>(function ProgressBar(
  { value, max = 100, label, tone = 'accent', size = 'md', noDoneState, className, style, ...rest },
  ref,
) {
  const determinate = value !== undefined && value !== null && Number.isFinite(value);
  const clamped = determinate ? Math.min(max, Math.max(0, value as number)) : undefined;
  const fraction = clamped !== undefined && max > 0 ? clamped / max : 0;
  const done = determinate && fraction >= 1 && !noDoneState;
  return (
    <div
      ref={ref}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={max}
      aria-valuenow={clamped}
      className={cx('nx-progress', `nx-progress--${size}`, className)}
      data-tone={tone}
      data-indeterminate={flag(!determinate)}
      data-done={flag(done)}
      style={{ '--_f': fraction, ...style } as CSSProperties}
      {...rest}
    >
      <div className="nx-progress__bar" />
    </div>
  );
});
