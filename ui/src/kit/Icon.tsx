import { forwardRef, type ReactNode, type SVGAttributes } from 'react';
import { cx } from './cx';

// The kit's own 20-unit stroke icons.
const ICONS = {
  search: <><circle cx="9" cy="9" r="5.5" /><path d="m13.2 13.2 3.8 3.8" /></>,
  check: <path d="m4.5 10.5 3.5 3.5 7.5-8" />,
  x: <path d="m5.5 5.5 9 9m0-9-9 9" />,
  plus: <path d="M10 4.5v11M4.5 10h11" />,
  minus: <path d="M4.5 10h11" />,
  'chevron-right': <path d="m8 5 5 5-5 5" />,
  'chevron-left': <path d="m12 5-5 5 5 5" />,
  'chevron-down': <path d="m5 8 5 5 5-5" />,
  'chevron-up': <path d="m5 12 5-5 5 5" />,
  copy: <><rect x="7" y="7" width="9.5" height="9.5" rx="2.2" /><path d="M13 4.6A1.8 1.8 0 0 0 11.4 3.5H5.3a1.8 1.8 0 0 0-1.8 1.8v6.1A1.8 1.8 0 0 0 4.6 13" /></>,
  info: <><circle cx="10" cy="10" r="7" /><path d="M10 9v4.5M10 6.5v.01" /></>,
  alert: <><path d="M8.6 3.9 2.9 14a1.6 1.6 0 0 0 1.4 2.4h11.4a1.6 1.6 0 0 0 1.4-2.4L11.4 3.9a1.6 1.6 0 0 0-2.8 0Z" /><path d="M10 8v3.5M10 14v.01" /></>,
  sparkle: <path d="M10 3c.6 3.6 2.4 5.4 6 6-3.6.6-5.4 2.4-6 6-.6-3.6-2.4-5.4-6-6 3.6-.6 5.4-2.4 6-6Z" />,
  calendar: <><rect x="3.5" y="4.5" width="13" height="12" rx="2.5" /><path d="M3.5 8.5h13M7 3v3M13 3v3" /></>,
  eye: <><path d="M2.5 10S5.2 4.8 10 4.8 17.5 10 17.5 10 14.8 15.2 10 15.2 2.5 10 2.5 10Z" /><circle cx="10" cy="10" r="2.4" /></>,
  'eye-off': <><path d="M8.2 5A7.6 7.6 0 0 1 10 4.8c4.8 0 7.5 5.2 7.5 5.2a13 13 0 0 1-2 2.7M5.6 6.4A12.7 12.7 0 0 0 2.5 10s2.7 5.2 7.5 5.2a7 7 0 0 0 3.6-1" /><path d="m3 3 14 14" /></>,
  'check-circle': <><circle cx="10" cy="10" r="7" /><path d="m7 10.2 2 2 4-4.4" /></>,
  'x-circle': <><circle cx="10" cy="10" r="7" /><path d="m7.6 7.6 4.8 4.8m0-4.8-4.8 4.8" /></>,
  refresh: <><path d="M16 10a6 6 0 1 1-1.8-4.3" /><path d="M16 3.5v3.2h-3.2" /></>,
  settings: <><circle cx="10" cy="10" r="2.5" /><path d="M10 2.8v2M10 15.2v2M2.8 10h2M15.2 10h2M4.9 4.9l1.4 1.4M13.7 13.7l1.4 1.4M4.9 15.1l1.4-1.4M13.7 6.3l1.4-1.4" /></>,
  'more-horizontal': <path d="M5 10h.01M10 10h.01M15 10h.01" style={{ strokeWidth: 2.6 }} />,
  trash: <path d="M4 6h12M8 6V4.5h4V6M5.5 6l.8 10h7.4l.8-10" />,
  download: <path d="M10 3.5v9m-4-4 4 4 4-4M4 16h12" />,
  upload: <path d="M10 12.5v-9m-4 4 4-4 4 4M4 16h12" />,
  star: <path d="m10 3 2.1 4.4 4.8.6-3.5 3.3.9 4.7L10 13.7 5.7 16l.9-4.7L3.1 8l4.8-.6L10 3Z" />,
  bell: <path d="M5.5 13.5V9a4.5 4.5 0 0 1 9 0v4.5l1.5 1.5H4l1.5-1.5ZM8.5 17h3" />,
  clock: <><circle cx="10" cy="10" r="7" /><path d="M10 6v4l2.5 2" /></>,
  edit: <path d="M12.5 4.5 15.5 7.5 7 16H4v-3l8.5-8.5Z" />,
  'external-link': <path d="M11 4h5v5M16 4l-7 7M14 11.5V15a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h3.5" />,
} satisfies Record<string, ReactNode>;

export type IconName = keyof typeof ICONS;
export const ICON_NAMES = Object.keys(ICONS) as IconName[];

export interface IconProps extends Omit<SVGAttributes<SVGSVGElement>, 'name'> {
  name?: IconName;
  label?: string;
  size?: number;
  filled?: boolean;
  children?: ReactNode;
}

/** A kit icon by name, or drawn from the children; with a label it is an image, else hidden. */
export const Icon = forwardRef<SVGSVGElement, IconProps>(function Icon({ name, label, size = 20, filled, className, children, ...rest }, ref) {
  return (
    <svg
      ref={ref}
      viewBox="0 0 20 20"
      width={size}
      height={size}
      className={cx('nx-icon', filled && 'nx-icon--fill', className)}
      role={label ? 'img' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
      focusable="false"
      {...rest}
    >
      {name ? ICONS[name] : children}
    </svg>
  );
});
