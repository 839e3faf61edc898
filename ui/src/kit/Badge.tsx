import { forwardRef, type HTMLAttributes } from 'react';
import { cx } from './cx';
import './display.css';

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  tone?: 'neutral' | 'accent' | 'success' | 'warning' | 'danger' | 'info';
  variant?: 'soft' | 'solid' | 'ink';
  dot?: boolean;
  ping?: boolean;
}

export const Badge = forwardRef<HTMLSpanElement, BadgeProps>(function Badge({ tone = 'neutral', variant = 'soft', dot, ping, className, children, ...rest }, ref) {
  return (
    <span ref={ref} className={cx('nx-badge', className)} data-tone={tone} data-variant={variant} {...rest}>
      {(dot || ping) && <span className="nx-badge__dot" data-ping={ping ? '' : undefined} aria-hidden="true" />}
      {children}
    </span>
  );
});
