// The settings dialog: version and self-update, theme, notifications, automatic reviews, selection boards,
// the alert webhook and local data maintenance. Every change saves the whole settings record at once.

import { useEffect, useRef, useState } from 'react';
import {

  Button,
  Checkbox,
  confirm,
  Dialog,
  Divider,
  Field,
  Icon,
  ListGroup,
  ListRow,
  ProgressBar,
  SegmentedControl,
  Switch,
  TextInput,
  toast,
} from '../../kit';
import { MarkdownView } from '../../ai/MarkdownView';
import { FieldContext } from '../../kit/FieldContext';
import { BOARD_OPTIONS, type Board } from '../../lib/symbol';
import { useTheme } from '../../theme/ThemeProvider';
import type { ThemeChoice } from '../../theme/preference';
import { errorToast } from '../../workspace/errorToast';
import {
  DEFAULT_SETTINGS,
  installButtonLabel,
  LAST_BOARD_TOAST,
  nextEnabledBoards,
  updateViewOf,
  webhookValue,
  type AppSettings,
  type UpdateStatus,
} from './settingsLogic';
import './settings.css';

/** The slice of the workspace that the settings dialog reads and the commands it sends. */
export interface SettingsWorkspace {
  settings?: AppSettings | null;
  open: boolean;
  setOpen(open: boolean): void;
  appUpdate?: UpdateStatus | null;
  focusUpdate: boolean;
  clearFocusUpdate(): void;
  checkAppUpdate(): Promise<unknown> | void;
  installAppUpdate(): Promise<unknown> | void;
  updateSettings(settings: AppSettings): Promise<unknown>;
  refreshAll(): Promise<unknown> | void;
  clearMarketCache(): Promise<unknown>;
  backupApp(path: string): Promise<unknown>;
  restoreApp(path: string): Promise<unknown>;
}

const THEME_OPTIONS: ReadonlyArray<{ value: ThemeChoice; label: string }> = [
  { value: 'light', label: '浅色' },
  { value: 'dark', label: '深色' },
  { value: 'system', label: '跟随系统' },
];

const EMPTY_NOTES = '- 包含稳定性提升与细节体验优化。';
const PATH_PLACEHOLDER = '/Users/you/Desktop/pellion-backup.sqlite';


async function runBusy(setBusy: (busy: boolean) => void, work: () => Promise<void>) {
  setBusy(true);
  try {
    await work();
  } catch (error) {
    errorToast(error);
  } finally {
    setBusy(false);
  }
}

export function SettingsModal({ workspace }: { workspace: SettingsWorkspace }) {
  const { open, setOpen } = workspace;
  const settings = workspace.settings ?? DEFAULT_SETTINGS;
  const theme = useTheme();
  const view = updateViewOf(workspace.appUpdate);
  const checking = !!workspace.appUpdate?.checking;
  const [webhook, setWebhook] = useState(settings.webhook_url ?? '');
  const [backupPath, setBackupPath] = useState('');
  const [restorePath, setRestorePath] = useState('');
  const [clearing, setClearing] = useState(false);
  const [savingWebhook, setSavingWebhook] = useState(false);
  const [backingUp, setBackingUp] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const moduleRef = useRef<HTMLElement>(null);
  const actionRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (open) setWebhook(settings.webhook_url ?? '');
  }, [open, settings.webhook_url]);

  const { focusUpdate, clearFocusUpdate } = workspace;
  useEffect(() => {
    if (!open || !focusUpdate) return;
    const frame = requestAnimationFrame(() => {
      moduleRef.current?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
      actionRef.current?.focus();
      clearFocusUpdate();
    });
    return () => cancelAnimationFrame(frame);
  }, [open, focusUpdate, clearFocusUpdate]);

  const save = (patch: Partial<AppSettings>) =>
    workspace.updateSettings({ ...settings, ...patch }).catch(errorToast);

  const changeTheme = (next: ThemeChoice) => {
    theme.setTheme(next);
    void save({ theme: next });
  };

  const changeBoard = (board: Board, on: boolean) => {
    const next = nextEnabledBoards(settings.enabled_boards, board, on);
    if (!next) {
      toast(LAST_BOARD_TOAST);
      return;
    }
    void save({ enabled_boards: next });
  };

  const saveWebhook = () =>
    runBusy(setSavingWebhook, async () => {
      await workspace.updateSettings({ ...settings, webhook_url: webhookValue(webhook) });
      toast.success('Webhook 通知配置已保存');
    });

  const clearCache = async () => {
    const yes = await confirm({
      title: '清理本地行情缓存？',
      description: '将清空本地历史 K 线缓存（不影响个人成交账本与自选），随后按需重新拉取。',
      confirmText: '清理缓存',
    });
    if (!yes) return;
    await runBusy(setClearing, async () => {
      await workspace.clearMarketCache();
      toast.success('行情缓存已清理');
      await workspace.refreshAll();
    });
  };

  const backup = () => {
    const path = backupPath.trim();
    if (!path) {
      toast.error('请输入备份导出的目标文件路径');
      return;
    }
    void runBusy(setBackingUp, async () => {
      await workspace.backupApp(path);
      toast.success(`个人账本已导出至 ${path}`);
    });
  };

  const restore = async () => {
    const path = restorePath.trim();
    if (!path) {
      toast.error('请输入待恢复的备份文件路径');
      return;
    }
    const yes = await confirm({
      title: '确认从备份恢复个人账本？',
      description: `将用 ${path} 覆盖当前成交记录、自选与对话历史，请确认已做好备份。`,
      tone: 'danger',
      confirmText: '覆盖恢复',
    });
    if (!yes) return;
    await runBusy(setRestoring, async () => {
      await workspace.restoreApp(path);
      toast.success('个人账本已恢复');
      await workspace.refreshAll();
    });
  };

  const rawNotes = view.available?.notes;
  const notes = (typeof rawNotes === 'string' ? rawNotes.trim() : '') || EMPTY_NOTES;
  const shownTheme = theme.theme ?? settings.theme;

  return (
    <Dialog
      open={open}
      onOpenChange={setOpen}
      size={510}
      closable
      icon={<Icon name="settings" />}
      className="sv-flat-modal"
      title="系统设置"
      description="版本升级、外观偏好、选股板块权限、消息推送与本机数据备份。"
    >
      <div className="sv-settings">
        <section
          ref={moduleRef}
          className="sv-update-module"
          aria-label="软件版本更新"
          data-has-update={view.available ? 'true' : 'false'}
        >
          <div className="sv-update-module__head">
            <div>
              <div className="sv-update-module__title">
                {view.available ? (
                  <>
                    <span className="sv-update-module__dot" aria-hidden="true" />
                    发现新版本 v{view.available.version}
                  </>
                ) : (
                  '软件版本更新'
                )}
              </div>
              <div className="sv-update-module__desc">
                {view.available
                  ? `v${view.currentVersion} → v${view.available.version}`
                  : `当前版本 v${view.currentVersion} · 自动推送签名升级`}
              </div>
            </div>
            {view.available ? (
              <Button
                ref={actionRef}
                variant="primary"
                size="sm"
                leading={<Icon name="download" size={16} />}
                loading={view.busy}
                disabled={checking || view.busy}
                onClick={() => void workspace.installAppUpdate()}
              >
                {installButtonLabel(view)}
              </Button>
            ) : (
              <Button
                ref={actionRef}
                variant="soft"
                size="sm"
                leading={<Icon name="refresh" size={16} />}
                loading={checking}
                onClick={() => void workspace.checkAppUpdate()}
              >
                检查更新
              </Button>
            )}
          </div>
          {view.available && (
            <>
              <section className="sv-update-module__notes" aria-label="版本更新日志" tabIndex={0}>
                <div className="sv-update-module__notes-label">更新日志</div>
                <MarkdownView content={notes} />
              </section>
              {view.busy && (
                <div className="sv-update-module__progress">
                  <ProgressBar size="sm" label="软件更新下载安装进度" max={100} noDoneState value={view.percent ?? null} />
                  <div className="sv-update-module__step" aria-live="polite">
                    {view.stepText}
                  </div>
                </div>
              )}
              {view.failed && (
                <div className="sv-update-module__error" role="alert">
                  {view.stepText}
                </div>
              )}
            </>
          )}
        </section>

        <ListGroup compact>
          <ListRow label="外观主题" description="浅色、深色或跟随系统">
            <SegmentedControl size="sm" options={THEME_OPTIONS} value={shownTheme} onChange={changeTheme} aria-label="外观主题" />
          </ListRow>
          <ListRow label="系统桌面通知" description="触发买卖点或破防守位时推送系统横幅与 Dock 未读角标">
            <Switch
              aria-label="系统桌面通知"
              checked={settings.desktop_notifications}
              onChange={(on) => void save({ desktop_notifications: on })}
            />
          </ListRow>
          <ListRow label="自动Pellion点评" description="持仓与自选触发有效信号时自动请求Pellion点评">
            <Switch aria-label="自动Pellion点评" checked={settings.auto_ai_review} onChange={(on) => void save({ auto_ai_review: on })} />
          </ListRow>
        </ListGroup>

        <Field label="选股板块权限" hint="全市场选股仅筛选已勾选的板块（至少保留 1 项）">
          {/* Each checkbox carries its own label; the field labels only the group. */}
          <FieldContext.Provider value={null}>
          <fieldset className="sv-board-grid" aria-label="选股板块权限">
            {BOARD_OPTIONS.map((option) => (
              <Checkbox
                key={option.value}
                checked={settings.enabled_boards.includes(option.value)}
                onChange={(on) => changeBoard(option.value, on)}
              >
                {option.label}
              </Checkbox>
            ))}
          </fieldset>
          </FieldContext.Provider>
        </Field>

        <Field label="异动推送 Webhook" hint="触发买卖点或防线预警时推送 HTTP 通知">
          <div className="sv-settings__inline">
            <TextInput
              size="sm"
              block
              value={webhook}
              onChange={setWebhook}
              placeholder="https://example.com/webhook（留空停用）"
            />
            <Button variant="soft" size="sm" loading={savingWebhook} onClick={() => void saveWebhook()}>
              保存
            </Button>
          </div>
        </Field>

        <section className="sv-maint-card" aria-label="本地数据维护">
          <ListRow label="历史行情缓存" description="清理本地 K 线缓存，不影响个人账本与自选">
            <Button variant="soft" size="sm" loading={clearing} onClick={() => void clearCache()}>
              清理缓存
            </Button>
          </ListRow>
          <Divider />
          <Field label="导出个人账本备份">
            <div className="sv-settings__inline">
              <TextInput size="sm" block value={backupPath} onChange={setBackupPath} placeholder={PATH_PLACEHOLDER} />
              <Button variant="soft" size="sm" loading={backingUp} onClick={backup}>
                导出
              </Button>
            </div>
          </Field>
          <Field label="从备份文件恢复">
            <div className="sv-settings__inline">
              <TextInput size="sm" block value={restorePath} onChange={setRestorePath} placeholder={PATH_PLACEHOLDER} />
              <Button variant="soft" size="sm" loading={restoring} onClick={() => void restore()}>
                恢复…
              </Button>
            </div>
          </Field>
        </section>
      </div>
    </Dialog>
  );
}

