import { forwardRef, type ElementType, type HTMLAttributes, type ReactNode } from 'react';
import { cx } from './cx';
import { Icon, type IconName } from './Icon';
import './display.css';

export interface EmptyStateProps extends Omit<HTMLAttributes<HTMLDivElement>, 'title'> {
  icon?: IconName | ReactNode;
  title?: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  titleAs?: ElementType;
  size?: 'sm' | 'md' | 'lg';
}

export const EmptyState = forwardRef<HTMLDivElement, EmptyStateProps>(function EmptyState(
  { icon, title, description, actions, titleAs: TitleAs = 'h3', size = 'md', className, children, ...rest },
  ref,
) {
  return (
    <div ref={ref} className={cx('nx-empty', size !== 'md' && `nx-empty--${size}`, className)} {...rest}>
      {icon != null && <div className="nx-empty__media">{typeof icon === 'string' ? <Icon name={icon as IconName} className="nx-empty__icon" /> : icon}</div>}
      {title != null && <TitleAs className="nx-empty__title">{title}</TitleAs>}
      {description != null && <p className="nx-empty__desc">{description}</p>}
      {children}
      {actions != null && <div className="nx-empty__actions">{actions}</div>}
    </div>
  );
});
