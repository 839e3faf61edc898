import { createContext, useContext, type ReactNode } from 'react';

/** A replacement for the loading glyph, given by the theme provider. */
export const TailContext = createContext<ReactNode>(undefined);

/** The kit's loading mark: a curly stroke that draws and undraws itself while the mark wags. */
export function TailGlyph({ size = 20 }: { size?: number }) {
  const replacement = useContext(TailContext);
  if (replacement !== undefined && replacement !== null) return <>{replacement}</>;
  return (
    <svg className="nx-icon nx-tail" viewBox="0 0 48 48" width={size} height={size} aria-hidden="true" style={{ strokeWidth: 4.3 }}>
      <path
        className="nx-tail__path"
        pathLength={1}
        d="M7 12c8-7 24-7 29 2s-1 18-11 18-12-10-4-15 19 0 20 10-4 14-13 15"
      />
    </svg>
  );
}
