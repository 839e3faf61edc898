import { forwardRef, type HTMLAttributes, type ReactNode } from 'react';
import { Button } from './Button';
import { cx } from './cx';
import { Icon, type IconName } from './Icon';
import { useLocale } from './LocaleProvider';
import { useControllableState } from './useControllableState';
import { usePresence } from './usePresence';
import './display.css';

export type AlertTone = 'accent' | 'neutral' | 'info' | 'success' | 'warning' | 'danger';

const TONE_ICON: Record<AlertTone, IconName> = { accent: 'sparkle', neutral: 'info', info: 'info', success: 'check', warning: 'alert', danger: 'alert' };

export interface AlertProps extends Omit<HTMLAttributes<HTMLDivElement>, 'title'> {
  tone?: AlertTone;
  title?: ReactNode;
  icon?: ReactNode | false;
  action?: ReactNode;
  closable?: boolean;
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?(open: boolean): void;
  onClose?(): void;
  closeLabel?: string;
}

export const Alert = forwardRef<HTMLDivElement, AlertProps>(function Alert(
  { tone = 'accent', title, icon, action, closable, open: openProp, defaultOpen = true, onOpenChange, onClose, closeLabel, className, children, ...rest },
  ref,
) {
  const { t } = useLocale();
  const [open, setOpen] = useControllableState(openProp, defaultOpen, onOpenChange);
  const presence = usePresence<HTMLDivElement>(open, 700);
  if (!presence.mounted) return null;
  const urgent = tone === 'warning' || tone === 'danger';
  return (
    <div ref={presence.ref} className="nx-collapse nx-alert-wrap" data-state={open ? 'open' : 'closed'}>
      <div ref={ref} role={urgent ? 'alert' : 'status'} className={cx('nx-alert', className)} data-tone={tone} {...rest}>
        {icon !== false && <span className="nx-alert__icon">{icon ?? <Icon name={TONE_ICON[tone]} size={18} />}</span>}
        <div className="nx-alert__body">
          {title != null && <strong className="nx-alert__title">{title}</strong>}
          {children}
        </div>
        {action != null && <div className="nx-alert__action">{action}</div>}
        {closable && (
          <Button
            className="nx-alert__close"
            variant="ghost"
            size="sm"
            iconOnly
            aria-label={closeLabel ?? t['common.close']}
            onClick={() => {
              setOpen(false);
              onClose?.();
            }}
          >
            <Icon name="x" />
          </Button>
        )}
      </div>
    </div>
  );
});
