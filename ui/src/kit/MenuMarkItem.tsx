import { forwardRef } from 'react';
import { Icon } from './Icon';
import { MenuItem, type MenuItemProps } from './MenuItem';
import { useFrozenWhileClosing } from './useFrozenWhileClosing';

export interface MenuMarkItemProps extends Omit<MenuItemProps, 'role' | 'trailing'> {
  role: 'menuitemcheckbox' | 'menuitemradio';
  checked: boolean;
}

/** A menu item with a check mark at its end; the mark keeps its value while the menu closes. */
export const MenuMarkItem = forwardRef<HTMLButtonElement, MenuMarkItemProps>(function MenuMarkItem({ checked, closeOnSelect = false, ...rest }, ref) {
  const shown = useFrozenWhileClosing(checked);
  return (
    <MenuItem
      ref={ref}
      aria-checked={shown}
      closeOnSelect={closeOnSelect}
      trailing={<Icon name="check" className="nx-menu__check" data-checked={shown ? '' : undefined} />}
      {...rest}
    />
  );
});
