import { forwardRef, useEffect, useState, type AnchorHTMLAttributes, type ButtonHTMLAttributes, type MouseEvent, type ReactNode, type Ref } from 'react';
import { cx } from './cx';
import { Icon } from './Icon';
import { useLocale } from './LocaleProvider';
import { Portal } from './Portal';
import { TailGlyph } from './TailGlyph';
import './controls.css';

export type ButtonVariant = 'soft' | 'primary' | 'accent' | 'ghost' | 'outline' | 'danger';
export type ControlSize = 'sm' | 'md' | 'lg';

type Shared = {
  variant?: ButtonVariant;
  size?: ControlSize;
  loading?: boolean;
  success?: boolean;
  error?: boolean;
  statusLabels?: { loading?: string; success?: string; error?: string };
  leading?: ReactNode;
  trailing?: ReactNode;
  iconOnly?: boolean;
  block?: boolean;
};

export type ButtonProps = Shared &
  Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> &
  Pick<AnchorHTMLAttributes<HTMLAnchorElement>, 'href' | 'target' | 'rel' | 'download'> & { type?: 'button' | 'submit' | 'reset' };

/**
 * The kit's button. Once any status prop is given, even false, it carries a status layer and a polite
 * live region, so turning to loading later changes nothing in its layout.
 */
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  {
    variant = 'soft',
    size = 'md',
    loading,
    success,
    error,
    statusLabels,
    leading,
    trailing,
    iconOnly,
    block,
    disabled,
    href,
    target,
    rel,
    download,
    type = 'button',
    className,
    onClick,
    children,
    ...rest
  },
  ref,
) {
  const { t } = useLocale();
  const hasStatus = loading !== undefined || success !== undefined || error !== undefined;
  const status = loading ? 'loading' : success ? 'success' : error ? 'error' : undefined;
  const label = status
    ? (statusLabels?.[status] ?? t[`button.status.${status}` as const])
    : undefined;
  const [announced, setAnnounced] = useState('');
  useEffect(() => {
    if (label) setAnnounced(label);
  }, [label]);

  const ariaDisabled = rest['aria-disabled'] === true || rest['aria-disabled'] === 'true';
  const blocked = disabled || ariaDisabled || status === 'loading' || status === 'success';
  const handleClick = (event: MouseEvent<HTMLButtonElement>) => {
    if (blocked) {
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    onClick?.(event);
  };

  const classes = cx(
    'nx-btn nx-focusable',
    variant !== 'soft' && `nx-btn--${variant}`,
    size !== 'md' && `nx-btn--${size}`,
    iconOnly && 'nx-btn--icon',
    block && 'nx-btn--block',
    className,
  );
  const content = (
    <>
      <span className="nx-btn__label">
        {leading}
        {children}
        {trailing}
      </span>
      {hasStatus && (
        <>
          <span className="nx-btn__status" aria-hidden="true">
            <span className="nx-btn__spinner">
              <TailGlyph />
            </span>
            <Icon name="check" className="nx-btn__check" />
            <Icon name="x" className="nx-btn__cross" />
          </span>
          <Portal>
            <span className="nx-sr" role="status" aria-live="polite">
              {announced}
            </span>
          </Portal>
        </>
      )}
    </>
  );
  const common = {
    className: classes,
    'data-state': status,
    'aria-busy': status === 'loading' || undefined,
    onClick: handleClick as (event: MouseEvent<HTMLElement>) => void,
  };
  if (href !== undefined) {
    const linkRel = target === '_blank' ? (rel ?? 'noopener noreferrer') : rel;
    return (
      <a
        ref={ref as unknown as Ref<HTMLAnchorElement>}
        {...(rest as AnchorHTMLAttributes<HTMLAnchorElement>)}
        {...common}
        href={disabled ? undefined : href}
        role={disabled ? 'link' : undefined}
        aria-disabled={disabled || rest['aria-disabled'] || undefined}
        target={target}
        rel={linkRel}
        download={download}
      >
        {content}
      </a>
    );
  }
  return (
    <button ref={ref} type={type} disabled={disabled} {...rest} {...common}>
      {content}
    </button>
  );
});
