import { forwardRef, type HTMLAttributes } from 'react';
import { cx } from './cx';
import './display.css';

/** A settings-style card whose rows are separated by thin rules. */
export const ListGroup = forwardRef<HTMLDivElement, HTMLAttributes<HTMLDivElement> & { compact?: boolean }>(function ListGroup({ compact, className, ...rest }, ref) {
  return <div ref={ref} className={cx('nx-group', compact && 'nx-group--compact', className)} {...rest} />;
});
