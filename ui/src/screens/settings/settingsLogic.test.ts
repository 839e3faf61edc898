import { describe, expect, it } from 'vitest';
import {
  installButtonLabel,
  nextEnabledBoards,
  showUpdateFloat,
  updateStepText,
  updateViewOf,
  webhookValue,
  type UpdateStatus,
  type UpdateStep,
} from './settingsLogic';

const status = (step: UpdateStep, available = true): UpdateStatus => ({
  current_version: '0.1.3',
  checking: false,
  available: available ? { version: '0.1.4', notes: null, pub_date: null } : null,
  step,
});

describe('update view', () => {
  it('starts from version 0.1.0 with no update before any status', () => {
    expect(updateViewOf(undefined)).toMatchObject({ currentVersion: '0.1.0', busy: false, failed: false });
    expect(updateViewOf(undefined).available).toBeUndefined();
  });

  it.each<[UpdateStep, number | undefined, string | undefined]>([
    [{ kind: 'idle' }, undefined, undefined],
    [{ kind: 'downloading', downloaded: 524_288, total: null }, undefined, '正在下载更新包 (0.5 MB)…'],
    [{ kind: 'downloading', downloaded: 524_288, total: 0 }, undefined, '正在下载更新包 (0.5 MB)…'],
    [{ kind: 'downloading', downloaded: 1_048_576, total: 4_194_304 }, 25, '正在下载更新包 25% (1.0 / 4.0 MB)'],
    [{ kind: 'downloading', downloaded: 5_000_000, total: 4_194_304 }, 100, '正在下载更新包 100% (4.8 / 4.0 MB)'],
    [{ kind: 'verifying' }, undefined, '正在校验数字签名…'],
    [{ kind: 'installing' }, undefined, '正在安装新版本…'],
    [{ kind: 'restarting' }, undefined, '安装完成，正在重启应用…'],
    [{ kind: 'failed', message: '签名校验失败' }, undefined, '签名校验失败'],
  ])('step %j: percent %s, text %s', (step, percent, text) => {
    const view = updateViewOf(status(step));
    expect(view.percent).toBe(percent);
    expect(view.stepText).toBe(text);
    expect(updateStepText(step)).toBe(text);
  });

  it.each<[UpdateStep, string]>([
    [{ kind: 'idle' }, '立即下载更新'],
    [{ kind: 'downloading', downloaded: 1, total: null }, '正在更新…'],
    [{ kind: 'installing' }, '正在更新…'],
    [{ kind: 'failed', message: 'x' }, '重试下载更新'],
  ])('labels the install button for %j as %s', (step, label) => {
    expect(installButtonLabel(updateViewOf(status(step)))).toBe(label);
  });

  it.each([
    [true, false, null, true],
    [false, false, null, false],
    [true, true, null, false],
    [true, false, '0.1.4', false],
    [true, false, '0.1.2', true],
  ])('float with update %s, dialog open %s, dismissed %s: %s', (available, open, dismissed, shown) => {
    expect(showUpdateFloat(updateViewOf(status({ kind: 'idle' }, available)), open, dismissed)).toBe(shown);
  });
});

describe('settings edits', () => {
  it.each([
    [['sh_main'], 'sh_main', false, undefined],
    [['sh_main', 'star'], 'star', false, ['sh_main']],
    [['star'], 'sh_main', true, ['sh_main', 'star']],
    [['star', 'sh_main', 'chinext'], 'sz_main', true, ['sh_main', 'sz_main', 'chinext', 'star']],
    [[], 'star', false, undefined],
  ] as const)('boards %j with %s turned %s give %j', (enabled, board, on, next) => {
    expect(nextEnabledBoards(enabled, board, on)).toEqual(next);
  });

  it.each([
    ['', null],
    ['   ', null],
    [' https://hook.example/x ', 'https://hook.example/x'],
  ])('stores webhook %j as %j', (text, value) => {
    expect(webhookValue(text)).toBe(value);
  });
});
