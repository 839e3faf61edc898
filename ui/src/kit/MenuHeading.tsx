import type { ReactNode } from 'react';

export function MenuHeading({ children }: { children: ReactNode }) {
  return (
    <div className="nx-menu__heading" role="presentation">
      {children}
    </div>
  );
}
