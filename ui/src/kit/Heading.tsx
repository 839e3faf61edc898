import { forwardRef } from 'react';
import { Text, type TextProps, type TypeVariant } from './Text';

export interface HeadingProps extends Omit<TextProps, 'as' | 'lineClamp'> {
  level?: 1 | 2 | 3 | 4 | 5 | 6;
}

const LEVEL_VARIANT: Record<number, TypeVariant> = { 1: 'h1', 2: 'h2', 3: 'h3', 4: 'h4', 5: 'label', 6: 'caption' };

export const Heading = forwardRef<HTMLHeadingElement, HeadingProps>(function Heading({ level = 2, variant, ...rest }, ref) {
  return <Text ref={ref} as={`h${level}`} variant={variant ?? LEVEL_VARIANT[level]} {...rest} />;
});
