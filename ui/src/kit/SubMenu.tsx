import { useId, useRef, type ReactNode } from 'react';
import { AnchoredPopup } from './AnchoredPopup';
import { focusWithoutScroll } from './focus';
import { Icon } from './Icon';
import { useMenuList } from './menuContext';
import { MenuItem } from './MenuItem';
import { MenuList } from './MenuList';

export interface SubMenuProps {
  label: ReactNode;
  icon?: ReactNode;
  disabled?: boolean;
  textValue?: string;
  children: ReactNode;
}

/** An item that opens its own menu to the right; only one submenu of a list is open. */
export function SubMenu({ label, icon, disabled, textValue, children }: SubMenuProps) {
  const parent = useMenuList();
  const id = `${useId().replace(/:/g, '')}-sub`;
  const item = useRef<HTMLButtonElement | null>(null);
  const list = useRef<HTMLDivElement | null>(null);
  const open = parent.openSub === id;

  const openAndFocus = () => {
    parent.setOpenSub(id);
    requestAnimationFrame(() => {
      const first = list.current?.querySelector<HTMLElement>('[data-nx-item]:not([aria-disabled="true"])');
      focusWithoutScroll(first ?? list.current);
    });
  };
  const closeSub = () => {
    parent.setOpenSub(null);
    focusWithoutScroll(item.current);
  };

  return (
    <>
      <MenuItem
        ref={item}
        icon={icon}
        disabled={disabled}
        textValue={textValue}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        closeOnSelect={false}
        onSelect={openAndFocus}
        onKeyDown={(event) => {
          if (event.key === 'ArrowRight' && !disabled) {
            event.preventDefault();
            event.stopPropagation();
            openAndFocus();
          }
        }}
        onPointerEnter={() => !disabled && parent.setOpenSub(id)}
        trailing={<Icon name="chevron-right" className="nx-menu__chevron" />}
      >
        {label}
      </MenuItem>
      <AnchoredPopup
        open={open}
        anchor={item}
        placement="right-start"
        offset={8}
        alignOffset={-6}
        className="nx-popup--menu"
        onDismiss={(reason) => (reason === 'escape' ? closeSub() : parent.setOpenSub(null))}
      >
        <MenuList
          ref={list}
          id={id}
          onClose={(reason) => (reason === 'select' ? parent.close('select') : closeSub())}
          onKeyDown={(event) => {
            if (event.key === 'ArrowLeft') {
              event.preventDefault();
              closeSub();
            }
          }}
        >
          {children}
        </MenuList>
      </AnchoredPopup>
    </>
  );
}
