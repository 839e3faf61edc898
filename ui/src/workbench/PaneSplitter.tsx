import { useRef, type KeyboardEvent, type PointerEvent } from 'react';
import { clampWidth } from './widths';

export interface PaneSplitterProps {
  label: string;
  /** The hover text; screens with two splitters name which pane each one resizes. */
  title?: string;
  /** "left": the resized pane lies left of the splitter; "right": right of it. */
  direction: 'left' | 'right';
  width: number;
  minimum: number;
  maximum: number;
  onChange(width: number): void;
  onReset(): void;
}

const STEP = 24;
const STEP_LARGE = 48;

/** The draggable line between two panes: pointer drag, arrow keys, double click to reset. */
export function PaneSplitter({ label, title = '拖动调整宽度，双击恢复默认', direction, width, minimum, maximum, onChange, onReset }: PaneSplitterProps) {
  const high = Math.max(minimum, maximum);
  const shown = clampWidth(width, minimum, high);
  const drag = useRef<{ pointer: number; startX: number; startWidth: number; last: number } | null>(null);
  const element = useRef<HTMLDivElement>(null);

  const endDrag = () => {
    const current = drag.current;
    if (!current) return;
    drag.current = null;
    try {
      element.current?.releasePointerCapture(current.pointer);
    } catch {
      // the capture was already gone
    }
    element.current?.removeAttribute('data-dragging');
    delete document.body.dataset.svResizing;
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || drag.current) return;
    event.preventDefault();
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // capture is a nicety; the drag works without it while the pointer stays over the line
    }
    drag.current = { pointer: event.pointerId, startX: event.clientX, startWidth: shown, last: shown };
    event.currentTarget.setAttribute('data-dragging', 'true');
    document.body.dataset.svResizing = 'col';
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const current = drag.current;
    if (!current || event.pointerId !== current.pointer) return;
    const distance = event.clientX - current.startX;
    const next = clampWidth(current.startWidth + (direction === 'right' ? -distance : distance), minimum, high);
    if (next !== current.last) {
      current.last = next;
      onChange(next);
    }
  };

  const onPointerEnd = (event: PointerEvent<HTMLDivElement>) => {
    if (drag.current && event.pointerId === drag.current.pointer) endDrag();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    event.preventDefault();
    const step = event.shiftKey ? STEP_LARGE : STEP;
    const widen = (event.key === 'ArrowRight') === (direction === 'left');
    onChange(clampWidth(shown + (widen ? step : -step), minimum, high));
  };

  return (
    <div
      ref={element}
      className="sv-pane-splitter"
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuemin={minimum}
      aria-valuemax={high}
      aria-valuenow={shown}
      tabIndex={0}
      title={title}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerEnd}
      onPointerCancel={onPointerEnd}
      onLostPointerCapture={onPointerEnd}
      onDoubleClick={() => {
        endDrag();
        onReset();
      }}
      onKeyDown={onKeyDown}
    />
  );
}
