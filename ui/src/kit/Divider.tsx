import { forwardRef, type HTMLAttributes, type ReactNode } from 'react';
import { cx } from './cx';
import './display.css';

export interface DividerProps extends HTMLAttributes<HTMLDivElement> {
  orientation?: 'horizontal' | 'vertical';
  labelAlign?: 'center' | 'start' | 'end';
  decorative?: boolean;
  children?: ReactNode;
}

export const Divider = forwardRef<HTMLDivElement, DividerProps>(function Divider({ orientation = 'horizontal', labelAlign = 'center', decorative, className, children, ...rest }, ref) {
  const labelled = children != null && orientation === 'horizontal';
  return (
    <div
      ref={ref}
      role={decorative ? 'none' : 'separator'}
      aria-orientation={decorative ? undefined : orientation}
      className={cx('nx-divider', `nx-divider--${orientation}`, labelled && 'nx-divider--label', className)}
      data-align={labelled ? labelAlign : undefined}
      {...rest}
    >
      {labelled && <span className="nx-divider__label">{children}</span>}
    </div>
  );
});
