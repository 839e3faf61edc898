import { forwardRef, type ElementType, type HTMLAttributes } from 'react';
import { cx } from './cx';
import { layoutVars, type Responsive } from './layout';
import './display.css';

export interface InlineProps extends HTMLAttributes<HTMLElement> {
  as?: ElementType;
  gap?: Responsive<number | string>;
  rowGap?: Responsive<number | string>;
  align?: Responsive<'start' | 'center' | 'end' | 'stretch' | 'baseline'>;
  justify?: Responsive<'start' | 'center' | 'end' | 'between' | 'around' | 'evenly'>;
  wrap?: boolean;
  padding?: Responsive<number | string>;
  paddingX?: Responsive<number | string>;
  paddingY?: Responsive<number | string>;
}

/** A horizontal row that wraps by default. */
export const Inline = forwardRef<HTMLElement, InlineProps>(function Inline({ as: As = 'div', gap, rowGap, align, justify, wrap = true, padding, paddingX, paddingY, className, style, ...rest }, ref) {
  return (
    <As
      ref={ref}
      className={cx('nx-inline', !wrap && 'nx-inline--nowrap', className)}
      style={{
        ...layoutVars({ gap: [gap, 'space'], rgap: [rowGap, 'space'], align: [align, 'align'], justify: [justify, 'justify'], p: [padding, 'space'], px: [paddingX, 'space'], py: [paddingY, 'space'] }),
        ...style,
      }}
      {...rest}
    />
  );
});
