import { forwardRef, useId, type FormEvent, type ReactNode, type RefObject } from 'react';
import { Button } from './Button';
import { cx } from './cx';
import { FloatingLayer } from './FloatingLayer';
import { Icon } from './Icon';
import { useLocale } from './LocaleProvider';
import { useControllableState } from './useControllableState';
import './overlays.css';

export type DialogTone = 'accent' | 'neutral' | 'success' | 'warning' | 'danger' | 'info';

const SIZES = { sm: 320, md: 400, lg: 560 } as const;

export interface DialogProps {
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?(open: boolean): void;
  size?: keyof typeof SIZES | number;
  icon?: ReactNode;
  tone?: DialogTone;
  title?: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  align?: 'start' | 'center';
  role?: 'dialog' | 'alertdialog';
  closable?: boolean;
  dismissible?: boolean;
  as?: 'form';
  onSubmit?(event: FormEvent<HTMLFormElement>): void;
  origin?: 'trigger' | 'center' | { x: number; y: number };
  initialFocus?: RefObject<HTMLElement | null>;
  onExited?(): void;
  className?: string;
  children?: ReactNode;
}

/** A modal dialog card on the floating layer: head with icon, title and close button, body and actions. */
export const Dialog = forwardRef<HTMLDivElement, DialogProps>(function Dialog(
  {
    open,
    defaultOpen = false,
    onOpenChange,
    size = 'md',
    icon,
    tone = 'accent',
    title,
    description,
    actions,
    align = 'start',
    role = 'dialog',
    closable,
    dismissible = true,
    as,
    onSubmit,
    origin,
    initialFocus,
    onExited,
    className,
    children,
  },
  ref,
) {
  const { t } = useLocale();
  const [isOpen, setOpen] = useControllableState(open, defaultOpen, onOpenChange);
  const id = useId().replace(/:/g, '');
  const titleId = title != null ? `${id}-title` : undefined;
  const descId = description != null ? `${id}-desc` : undefined;
  const width = typeof size === 'number' ? size : SIZES[size];
  const content = (
    <>
      {(title != null || icon != null || closable) && (
        <div className="nx-dialog__head">
          {icon != null && <span className={cx('nx-dialog__icon', `nx-dialog__icon--${tone}`)}>{icon}</span>}
          {title != null && (
            <h2 className="nx-dialog__title" id={titleId}>
              {title}
            </h2>
          )}
          {closable && (
            <Button className="nx-dialog__close" variant="ghost" size="sm" iconOnly aria-label={t['common.close']} onClick={() => setOpen(false)}>
              <Icon name="x" />
            </Button>
          )}
        </div>
      )}
      {description != null && (
        <p className="nx-dialog__desc" id={descId}>
          {description}
        </p>
      )}
      {children != null && <div className="nx-dialog__body nx-scroll">{children}</div>}
      {actions != null && <div className="nx-dialog__actions">{actions}</div>}
    </>
  );
  return (
    <FloatingLayer
      ref={ref}
      open={isOpen}
      onOpenChange={setOpen}
      dismissible={dismissible}
      size={width}
      role={role}
      origin={origin}
      initialFocus={initialFocus}
      onExited={onExited}
      labelledBy={titleId}
      describedBy={descId}
      cardClassName={cx('nx-dialog__panel nx-scroll', align === 'center' && 'nx-dialog__panel--center', className)}
    >
      {as === 'form' ? (
        <form
          className="nx-dialog__form"
          onSubmit={(event) => {
            event.preventDefault();
            onSubmit?.(event);
          }}
        >
          {content}
        </form>
      ) : (
        content
      )}
    </FloatingLayer>
  );
});
