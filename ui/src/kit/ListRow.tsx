import { forwardRef, useId, type CSSProperties, type HTMLAttributes, type ReactNode } from 'react';
import { cx, flag } from './cx';
import { Icon } from './Icon';
import './display.css';

export interface ListRowProps extends Omit<HTMLAttributes<HTMLElement>, 'children'> {
  label: ReactNode;
  description?: ReactNode;
  leading?: ReactNode;
  children?: ReactNode;
  stack?: boolean | 'auto';
  controlWidth?: 'auto' | 'fill' | number | string;
  href?: string;
  interactive?: boolean;
  disabled?: boolean;
}

/** One row of a list group: label and description on the left, the control or value on the right. */
export const ListRow = forwardRef<HTMLElement, ListRowProps>(function ListRow(
  { label, description, leading, children, stack, controlWidth = 'auto', href, interactive, disabled, className, style, onClick, ...rest },
  ref,
) {
  const id = useId().replace(/:/g, '');
  const As = href ? 'a' : interactive ? 'button' : 'div';
  const width = typeof controlWidth === 'number' ? `${controlWidth}px` : controlWidth === 'fill' ? '100%' : controlWidth === 'auto' ? undefined : controlWidth;
  return (
    <As
      ref={ref as never}
      className={cx('nx-row', (href || interactive) && 'nx-row--interactive nx-focusable', className)}
      data-stack={stack === true ? '' : stack === 'auto' ? 'auto' : undefined}
      data-disabled={flag(disabled)}
      href={href}
      type={interactive && !href ? 'button' : undefined}
      disabled={interactive && !href ? disabled : undefined}
      style={{ ...(width ? { '--_control-w': width } : {}), ...style } as CSSProperties}
      onClick={onClick}
      {...rest}
    >
      {leading != null && <span className="nx-row__leading">{leading}</span>}
      <span className="nx-row__text">
        <span className="nx-row__label" id={`${id}-label`}>
          {label}
        </span>
        {description != null && (
          <span className="nx-row__desc" id={`${id}-desc`}>
            {description}
          </span>
        )}
      </span>
      {children != null && <span className="nx-row__control">{children}</span>}
      {(href || interactive) && <Icon name="chevron-right" className="nx-row__chevron" />}
    </As>
  );
});
