import { forwardRef } from 'react';
import type { MenuItemProps } from './MenuItem';
import { MenuMarkItem } from './MenuMarkItem';
import { useMenuRadio } from './MenuRadioGroup';

export interface MenuRadioItemProps extends Omit<MenuItemProps, 'role'> {
  value: string;
}

/** One value of a radio group in a menu; choosing it checks it. */
export const MenuRadioItem = forwardRef<HTMLButtonElement, MenuRadioItemProps>(function MenuRadioItem({ value, onSelect, ...rest }, ref) {
  const group = useMenuRadio();
  return (
    <MenuMarkItem
      ref={ref}
      role="menuitemradio"
      checked={group?.value === value}
      onSelect={() => {
        group?.set(value);
        onSelect?.();
      }}
      {...rest}
    />
  );
});
