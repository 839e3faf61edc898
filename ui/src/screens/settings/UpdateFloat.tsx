// The floating notice of a new version: shown while an update is available, the settings dialog is closed
// and this version was not dismissed during this run of the page; it leads into the dialog's update module.

import { Button, Icon } from '../../kit';
import { showUpdateFloat, updateViewOf, type UpdateStatus } from './settingsLogic';
import './settings.css';

export interface UpdateFloatProps {
  appUpdate?: UpdateStatus | null;
  settingsOpen: boolean;
  dismissedVersion?: string | null;
  onDismiss(): void;
  onOpenDetails(): void;
}

export function UpdateFloat({ appUpdate, settingsOpen, dismissedVersion, onDismiss, onOpenDetails }: UpdateFloatProps) {
  const view = updateViewOf(appUpdate);
  if (!showUpdateFloat(view, settingsOpen, dismissedVersion) || !view.available) return null;
  return (
    <aside className="sv-update-float" aria-label="发现新版本提示">
      <div className="sv-update-float__head">
        <svg className="sv-update-float__icon" viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
          <circle cx="12" cy="12" r="9" fill="none" stroke="currentColor" strokeWidth="2" />
          <path d="M12 16V8M8.5 11.5 12 8l3.5 3.5" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
        </svg>
        <span className="sv-update-float__title">发现新版本 v{view.available.version}</span>
        <button type="button" className="sv-update-float__close nx-focusable" aria-label="关闭更新提示" onClick={onDismiss}>
          <Icon name="x" size={14} />
        </button>
      </div>
      <div className="sv-update-float__foot">
        <span className="sv-update-float__text">{view.stepText ?? '查看更新日志并一键升级'}</span>
        <Button variant="soft" size="sm" onClick={onOpenDetails}>
          查看详情
        </Button>
      </div>
    </aside>
  );
}
