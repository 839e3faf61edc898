import { Minus, Square, X } from 'lucide-react';
import { drawsWindowControls, windowCommand } from '../ipc/shell';
import { Button } from '../kit/Button';

/** The main window's own minimise, maximise and close buttons, drawn only where the shell has no frame of its own. */
export function WindowControls() {
  if (!drawsWindowControls()) return null;
  return (
    <div className="sv-win-controls">
      <Button variant="ghost" size="sm" iconOnly aria-label="最小化窗口" onClick={() => windowCommand('minimize')}>
        <Minus size={14} aria-hidden />
      </Button>
      <Button variant="ghost" size="sm" iconOnly aria-label="最大化或还原窗口" onClick={() => windowCommand('toggle_maximize')}>
        <Square size={12} aria-hidden />
      </Button>
      <Button variant="ghost" size="sm" iconOnly aria-label="关闭窗口" onClick={() => windowCommand('close')}>
        <X size={15} aria-hidden />
      </Button>
    </div>
  );
}
