import { forwardRef, type HTMLAttributes } from 'react';
import { cx } from './cx';
import './display.css';

export interface ScrollAreaProps extends HTMLAttributes<HTMLDivElement> {
  direction?: 'vertical' | 'horizontal' | 'both';
  label?: string;
  focusable?: boolean;
}

export const ScrollArea = forwardRef<HTMLDivElement, ScrollAreaProps>(function ScrollArea({ direction = 'vertical', label, focusable = true, className, ...rest }, ref) {
  return (
    <div
      ref={ref}
      className={cx('nx-scroll nx-scroll-area', className)}
      data-direction={direction}
      tabIndex={focusable ? 0 : undefined}
      role={label ? 'region' : 'group'}
      aria-label={label}
      {...rest}
    />
  );
});
