// What the settings dialog and the update notice derive from the stored settings and the updater's status.
// The workbench feeds both from the workspace; these functions never send anything themselves.

import { BOARD_OPTIONS, type Board } from '../../lib/symbol';
import type { AppSettings } from '../../ipc';

export type { AppSettings } from '../../ipc';

export const DEFAULT_SETTINGS: AppSettings = {
  theme: 'system',
  desktop_notifications: true,
  auto_ai_review: false,
  enabled_boards: ['sh_main', 'sz_main', 'chinext', 'star'],
  webhook_url: null,
};

export interface AvailableUpdate {
  version: string;
  notes?: unknown;
  pub_date?: unknown;
}

export type UpdateStep =
  | { kind: 'idle' }
  | { kind: 'downloading'; downloaded: number; total?: number | null }
  | { kind: 'verifying' }
  | { kind: 'installing' }
  | { kind: 'restarting' }
  | { kind: 'failed'; message: string };

/** The updater's status as the page receives it; `step` is one of the `UpdateStep` forms. */
export interface UpdateStatus {
  current_version: string;
  available?: AvailableUpdate | null;
  step: UpdateStep | { [key: string]: unknown };
  checking?: boolean;
}

export interface UpdateView {
  currentVersion: string;
  available?: AvailableUpdate;
  step: UpdateStep;
  busy: boolean;
  failed: boolean;
  percent?: number;
  stepText?: string;
}

const megabytes = (bytes: number) => (bytes / 1_048_576).toFixed(1);

export function downloadPercent(step: UpdateStep): number | undefined {
  if (step.kind !== 'downloading' || !step.total || step.total <= 0) return undefined;
  return Math.min(100, Math.round((step.downloaded / step.total) * 100));
}

export function updateStepText(step: UpdateStep): string | undefined {
  switch (step.kind) {
    case 'idle':
      return undefined;
    case 'downloading': {
      const percent = downloadPercent(step);
      return percent === undefined
        ? `正在下载更新包 (${megabytes(step.downloaded)} MB)…`
        : `正在下载更新包 ${percent}% (${megabytes(step.downloaded)} / ${megabytes(step.total ?? 0)} MB)`;
    }
    case 'verifying':
      return '正在校验数字签名…';
    case 'installing':
      return '正在安装新版本…';
    case 'restarting':
      return '安装完成，正在重启应用…';
    case 'failed':
      return step.message;
  }
}

const BUSY_STEPS = new Set<UpdateStep['kind']>(['downloading', 'verifying', 'installing', 'restarting']);

export function updateViewOf(status: UpdateStatus | null | undefined): UpdateView {
  const step = (status?.step ?? { kind: 'idle' }) as UpdateStep;
  return {
    currentVersion: status?.current_version ?? '0.1.0',
    ...(status?.available ? { available: status.available } : {}),
    step,
    busy: BUSY_STEPS.has(step.kind),
    failed: step.kind === 'failed',
    percent: downloadPercent(step),
    stepText: updateStepText(step),
  };
}

export function installButtonLabel(view: UpdateView): string {
  if (view.failed) return '重试下载更新';
  if (view.busy) return '正在更新…';
  return '立即下载更新';
}

export const LAST_BOARD_TOAST = '至少保留 1 个交易板块权限';

/** The boards after one checkbox changed, in their fixed order; none when the change would leave no board. */
export function nextEnabledBoards(enabled: readonly Board[], board: Board, on: boolean): Board[] | undefined {
  if (!on && enabled.includes(board) && enabled.length === 1) return undefined;
  const next = BOARD_OPTIONS.map((option) => option.value).filter((value) =>
    value === board ? on : enabled.includes(value),
  );
  return next.length > 0 ? next : undefined;
}

/** The webhook as stored: the trimmed text, or null so that an empty field turns the webhook off. */
export function webhookValue(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

export function showUpdateFloat(view: UpdateView, settingsOpen: boolean, dismissedVersion: string | null | undefined): boolean {
  return !!view.available && !settingsOpen && dismissedVersion !== view.available.version;
}
