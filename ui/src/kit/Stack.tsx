import { Children, forwardRef, Fragment, isValidElement, type ElementType, type HTMLAttributes, type ReactElement, type ReactNode } from 'react';
import { cx } from './cx';
import { Divider } from './Divider';
import { layoutVars, type Responsive } from './layout';
import './display.css';

export interface StackProps extends HTMLAttributes<HTMLElement> {
  as?: ElementType;
  gap?: Responsive<number | string>;
  align?: Responsive<'start' | 'center' | 'end' | 'stretch' | 'baseline'>;
  justify?: Responsive<'start' | 'center' | 'end' | 'between' | 'around' | 'evenly'>;
  divider?: boolean | ReactElement;
  padding?: Responsive<number | string>;
  paddingX?: Responsive<number | string>;
  paddingY?: Responsive<number | string>;
}

/** A vertical column whose children never overflow its width. */
export const Stack = forwardRef<HTMLElement, StackProps>(function Stack({ as: As = 'div', gap, align, justify, divider, padding, paddingX, paddingY, className, style, children, ...rest }, ref) {
  const items = Children.toArray(children);
  const separator = divider === true ? <Divider /> : isValidElement(divider) ? divider : null;
  return (
    <As
      ref={ref}
      className={cx('nx-stack', className)}
      style={{ ...layoutVars({ gap: [gap, 'space'], align: [align, 'align'], justify: [justify, 'justify'], p: [padding, 'space'], px: [paddingX, 'space'], py: [paddingY, 'space'] }), ...style }}
      {...rest}
    >
      {separator
        ? items.map((child, i) => (
            <Fragment key={isValidElement(child) && child.key != null ? child.key : i}>
              {i > 0 && separator}
              {child as ReactNode}
            </Fragment>
          ))
        : children}
    </As>
  );
});
