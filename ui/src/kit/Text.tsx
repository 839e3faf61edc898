import { forwardRef, type CSSProperties, type ElementType, type HTMLAttributes } from 'react';
import { cx, flag } from './cx';
import './display.css';

export type TextTone = 'neutral' | 'subtle' | 'accent' | 'success' | 'warning' | 'danger' | 'info';
export type TypeVariant = 'display' | 'h1' | 'h2' | 'h3' | 'h4' | 'body-l' | 'body' | 'label' | 'caption' | 'micro' | 'mono';

export interface TextProps extends HTMLAttributes<HTMLElement> {
  variant?: TypeVariant;
  as?: ElementType;
  tone?: TextTone;
  truncate?: boolean;
  lineClamp?: number;
  align?: 'start' | 'center' | 'end';
}

export const Text = forwardRef<HTMLElement, TextProps>(function Text({ variant = 'body', as: As = 'span', tone, truncate, lineClamp, align, className, style, ...rest }, ref) {
  return (
    <As
      ref={ref}
      className={cx('nx-text', `nx-t-${variant}`, className)}
      data-tone={tone}
      data-truncate={flag(truncate)}
      data-clamp={lineClamp ? '' : undefined}
      data-align={align}
      style={lineClamp ? ({ '--nx-clamp': lineClamp, ...style } as CSSProperties) : style}
      {...rest}
    />
  );
});
