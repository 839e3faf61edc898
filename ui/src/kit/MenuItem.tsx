import { forwardRef, useEffect, useRef, type ButtonHTMLAttributes, type ReactNode } from 'react';
import { cx } from './cx';
import { focusWithoutScroll } from './focus';
import { Icon, type IconName } from './Icon';
import { useMenuList } from './menuContext';
import { useMergedRef } from './useMergedRef';

export interface MenuItemProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'onSelect'> {
  icon?: IconName | ReactNode;
  shortcut?: ReactNode;
  tone?: 'danger' | 'success' | 'warning' | 'info';
  disabled?: boolean;
  onSelect?(): void;
  closeOnSelect?: boolean;
  textValue?: string;
  trailing?: ReactNode;
}

/** One choice of a menu: a click runs `onSelect` and closes the menu unless told not to. */
export const MenuItem = forwardRef<HTMLButtonElement, MenuItemProps>(function MenuItem(
  { icon, shortcut, tone, disabled, onSelect, closeOnSelect = true, textValue, trailing, className, children, onClick, onPointerMove, role = 'menuitem', ...rest },
  forwarded,
) {
  const menu = useMenuList();
  const node = useRef<HTMLButtonElement | null>(null);
  const ref = useMergedRef(node, forwarded);

  // The list hands the pointer over once it rested on this item after crossing towards a submenu.
  useEffect(() => {
    const element = node.current;
    if (!element) return;
    const takeOver = () => !disabled && focusWithoutScroll(element);
    element.addEventListener('nx-takeover', takeOver);
    return () => element.removeEventListener('nx-takeover', takeOver);
  }, [disabled]);

  return (
    <button
      ref={ref}
      type="button"
      role={role}
      tabIndex={-1}
      data-nx-item=""
      data-tone={tone}
      data-text-value={textValue}
      aria-disabled={disabled || undefined}
      className={cx('nx-menu__item', className)}
      onClick={(event) => {
        onClick?.(event);
        if (disabled || event.defaultPrevented) return;
        onSelect?.();
        if (closeOnSelect) menu.close('select');
      }}
      onPointerMove={(event) => {
        onPointerMove?.(event);
        if (disabled) return menu.highlight(null);
        if (!menu.pointerMayTakeOver(event)) return;
        if (menu.openSub && !event.currentTarget.hasAttribute('aria-haspopup')) menu.setOpenSub(null);
        if (menu.textFieldFocused()) menu.highlight(event.currentTarget);
        else if (document.activeElement !== event.currentTarget) focusWithoutScroll(event.currentTarget);
      }}
      {...rest}
    >
      {typeof icon === 'string' ? <Icon name={icon as IconName} className="nx-menu__icon" /> : icon != null ? <span className="nx-menu__icon">{icon}</span> : menu.anyIcon ? <span className="nx-menu__icon" /> : null}
      <span className="nx-menu__label">{children}</span>
      {shortcut != null && <span className="nx-menu__shortcut">{shortcut}</span>}
      {trailing}
    </button>
  );
});
