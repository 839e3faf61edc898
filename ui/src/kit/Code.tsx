import { forwardRef, type HTMLAttributes } from 'react';
import { cx } from './cx';
import './display.css';

export const Code = forwardRef<HTMLElement, HTMLAttributes<HTMLElement>>(function Code({ className, ...rest }, ref) {
  return <code ref={ref} className={cx('nx-code', className)} {...rest} />;
});
