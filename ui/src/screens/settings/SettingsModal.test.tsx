import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { getToasts, resetToasts } from '../../kit/toast';
import { SettingsModal, type SettingsWorkspace } from './SettingsModal';
import { DEFAULT_SETTINGS, type UpdateStatus } from './settingsLogic';

afterEach(() => resetToasts());

function workspaceWith(overrides: Partial<SettingsWorkspace> = {}): SettingsWorkspace {
  return {
    settings: DEFAULT_SETTINGS,
    open: true,
    setOpen: vi.fn(),
    appUpdate: null,
    focusUpdate: false,
    clearFocusUpdate: vi.fn(),
    checkAppUpdate: vi.fn(),
    installAppUpdate: vi.fn(),
    updateSettings: vi.fn().mockResolvedValue(undefined),
    refreshAll: vi.fn(),
    clearMarketCache: vi.fn().mockResolvedValue(undefined),
    backupApp: vi.fn().mockResolvedValue(undefined),
    restoreApp: vi.fn().mockResolvedValue(undefined),
    ...overrides,
  };
}

const toastTexts = () => getToasts().map((t) => String(t.title ?? t.description));

describe('SettingsModal', () => {
  it('refuses to uncheck the last board and saves nothing', async () => {
    const workspace = workspaceWith({ settings: { ...DEFAULT_SETTINGS, enabled_boards: ['star'] } });
    render(<SettingsModal workspace={workspace} />);
    await userEvent.click(await screen.findByRole('checkbox', { name: '科创板 (688)' }));
    expect(workspace.updateSettings).not.toHaveBeenCalled();
    expect(toastTexts()).toContain('至少保留 1 个交易板块权限');
  });

  it('saves an empty webhook as null', async () => {
    const workspace = workspaceWith({ settings: { ...DEFAULT_SETTINGS, webhook_url: 'https://a.example' } });
    render(<SettingsModal workspace={workspace} />);
    const input = screen.getByPlaceholderText(/留空停用/);
    await userEvent.clear(input);
    await userEvent.click(screen.getByRole('button', { name: '保存' }));
    expect(workspace.updateSettings).toHaveBeenCalledWith({ ...DEFAULT_SETTINGS, webhook_url: null });
  });

  it.each([
    ['导出', '请输入备份导出的目标文件路径', 'backupApp'],
    ['恢复…', '请输入待恢复的备份文件路径', 'restoreApp'],
  ] as const)('an empty path for %s sends nothing', async (button, message, command) => {
    const workspace = workspaceWith();
    render(<SettingsModal workspace={workspace} />);
    await userEvent.click(screen.getByRole('button', { name: button }));
    expect(workspace[command]).not.toHaveBeenCalled();
    expect(toastTexts()).toContain(message);
  });

  it.each<[UpdateStatus['step'], string, boolean]>([
    [{ kind: 'idle' }, '立即下载更新', false],
    [{ kind: 'downloading', downloaded: 10, total: null }, '正在更新…', true],
    [{ kind: 'failed', message: '下载失败' }, '重试下载更新', false],
  ])('update step %j shows %s', (step, label, progress) => {
    const appUpdate: UpdateStatus = { current_version: '0.1.3', checking: false, available: { version: '0.1.4', notes: null, pub_date: null }, step };
    render(<SettingsModal workspace={workspaceWith({ appUpdate })} />);
    const module = screen.getByRole('region', { name: '软件版本更新' });
    expect(within(module).getByRole('button', { name: new RegExp(label) })).toBeInTheDocument();
    const bar = within(module).queryByRole('progressbar');
    expect(!!bar).toBe(progress);
    if (bar) expect(bar).toHaveAttribute('data-indeterminate');
    if (step.kind === 'failed') expect(within(module).getByRole('alert')).toHaveTextContent('下载失败');
  });

  it('moves the focus to the update button when asked and clears the request', async () => {
    const clearFocusUpdate = vi.fn();
    render(<SettingsModal workspace={workspaceWith({ focusUpdate: true, clearFocusUpdate })} />);
    await act(() => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined))));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(clearFocusUpdate).toHaveBeenCalled();
    expect(screen.getByRole('button', { name: /检查更新/ })).toHaveFocus();
  });
});
