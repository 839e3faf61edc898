import { forwardRef } from 'react';
import type { MenuItemProps } from './MenuItem';
import { MenuMarkItem } from './MenuMarkItem';
import { useControllableState } from './useControllableState';

export interface MenuCheckboxItemProps extends Omit<MenuItemProps, 'role'> {
  checked?: boolean;
  defaultChecked?: boolean;
  onCheckedChange?(checked: boolean): void;
}

/** A menu item that toggles; by default the menu stays open. */
export const MenuCheckboxItem = forwardRef<HTMLButtonElement, MenuCheckboxItemProps>(function MenuCheckboxItem(
  { checked, defaultChecked = false, onCheckedChange, onSelect, ...rest },
  ref,
) {
  const [on, setOn] = useControllableState(checked, defaultChecked, onCheckedChange);
  return (
    <MenuMarkItem
      ref={ref}
      role="menuitemcheckbox"
      checked={on}
      onSelect={() => {
        setOn(!on);
        onSelect?.();
      }}
      {...rest}
    />
  );
});
