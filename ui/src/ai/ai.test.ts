import { describe, expect, it, vi } from 'vitest';
import type { AiStreamEvent, ChatScope } from '../ipc/types';
import { isNumericCell, splitReplyTags } from './replyTags';
import { RunStore, runKey } from './runStore';

const SYM = { exchange: 'SH', code: '600000' } as const;
const SCOPE: ChatScope = { kind: 'stock', symbol: SYM, trade_date: '2026-01-05' };
const KEY = 'stock:600000.SH:2026-01-05';

function harness() {
  const frames: (() => void)[] = [];
  let settle: () => void = () => {};
  const deps = {
    now: vi.fn(() => 10_000),
    requestFrame: vi.fn((cb: () => void) => frames.push(cb)),
    cancelFrame: vi.fn((handle: number) => {
      frames[handle - 1] = () => {};
    }),
    refreshAll: vi.fn(() => new Promise<void>((resolve) => (settle = resolve))),
    toastDanger: vi.fn(),
  };
  const store = new RunStore(deps);
  const updates = vi.fn();
  store.subscribe(updates);
  const runFrame = () => frames.splice(0).forEach((cb) => cb());
  return { store, deps, updates, runFrame, settle: () => settle() };
}

const thinking = (id: string, prompt = '问题', phase: 'context' | 'thinking' = 'thinking', scope = SCOPE): AiStreamEvent => ({
  kind: 'thinking',
  request_id: id,
  scope,
  prompt,
  phase,
  elapsed_ms: 400,
});
const delta = (id: string, text: string): AiStreamEvent => ({ kind: 'text_delta', request_id: id, delta: text });
const finished = (id: string, error: { code: string; message: string } | null = null): AiStreamEvent => ({
  kind: 'finished',
  request_id: id,
  finish: error ? 'failed' : 'completed',
  elapsed_ms: 900,
  error,
});

describe('run store', () => {
  it('keys runs by scope', () => {
    expect(runKey(SCOPE)).toBe(KEY);
    expect(runKey({ kind: 'account', trade_date: '2026-01-05' })).toBe('account');
  });

  it('shows the first delta at once and the rest of a frame in one update, in order', () => {
    const { store, updates, runFrame } = harness();
    store.handle(thinking('r1'));
    store.handle(delta('r1', '甲'));
    expect(store.getRuns()[KEY].text).toBe('甲');
    updates.mockClear();
    ['乙', '丙', '丁'].forEach((text) => store.handle(delta('r1', text)));
    expect(updates).not.toHaveBeenCalled();
    runFrame();
    expect(updates).toHaveBeenCalledTimes(1);
    expect(store.getRuns()[KEY]).toMatchObject({ text: '甲乙丙丁', phase: 'answering' });
  });

  it('drops deltas of a finished turn and of a turn it never saw start', () => {
    const { store, updates, runFrame } = harness();
    store.handle(delta('ghost', '无'));
    runFrame();
    expect(updates).not.toHaveBeenCalled();
    store.handle(thinking('r1'));
    store.handle(finished('r1'));
    const before = store.getRuns()[KEY].text;
    store.handle(delta('r1', '晚到'));
    runFrame();
    expect(store.getRuns()[KEY].text).toBe(before);
  });

  it('applies pending text before a finish, settles the run and removes it after the refresh', async () => {
    const { store, deps, runFrame, settle } = harness();
    store.handle(thinking('r1'));
    store.handle(delta('r1', 'a'));
    store.handle(delta('r1', 'b'));
    store.handle(finished('r1', { code: 'x', message: '生成失败' }));
    expect(store.getRuns()[KEY]).toMatchObject({ text: 'ab', settling: true, finish: 'failed', elapsedMs: 900 });
    expect(deps.toastDanger).toHaveBeenCalledWith('生成失败');
    runFrame();
    settle();
    await Promise.resolve();
    await Promise.resolve();
    expect(store.getRuns()[KEY]).toBeUndefined();
  });

  it.each([
    ['[走势推演] 30m', true],
    ['[事件点评] 破位', true],
    ['请做一次[走势推演]', false],
  ])('a prompt %s hides the run: %s', (prompt, hidden) => {
    const { store, runFrame } = harness();
    store.handle(thinking('r9', prompt));
    store.handle(delta('r9', '文字'));
    runFrame();
    expect(store.getRuns()[KEY] === undefined).toBe(hidden);
  });

  it('a thinking event for a key whose run is settling starts a new run', () => {
    const { store } = harness();
    store.handle(thinking('r1'));
    store.handle(delta('r1', '旧'));
    store.handle(finished('r1'));
    store.handle(thinking('r2', '新问题', 'context'));
    expect(store.getRuns()[KEY]).toMatchObject({ requestId: 'r2', text: '', settling: false, promptLabel: '新问题' });
  });

  it('a thinking event before the start answer continues the pending run; the answer only fills in the label', async () => {
    const { store } = harness();
    let answer: (id: string) => void = () => {};
    const started = store.start(SCOPE, '我的问题', () => new Promise<string>((resolve) => (answer = resolve)));
    expect(store.getRuns()[KEY].requestId).toMatch(/^pending:\d+$/);
    const startedAt = store.getRuns()[KEY].startedAtMs;
    store.handle(thinking('r7', ''));
    expect(store.getRuns()[KEY]).toMatchObject({ requestId: 'r7', startedAtMs: startedAt, promptLabel: '我的问题' });
    answer('r7');
    await expect(started).resolves.toBe(true);
    expect(store.getRuns()[KEY]).toMatchObject({ requestId: 'r7', promptLabel: '我的问题' });
  });

  it('a turn that ended before the start answer is not brought back', async () => {
    const { store, settle } = harness();
    let answer: (id: string) => void = () => {};
    const started = store.start(SCOPE, '问', () => new Promise<string>((resolve) => (answer = resolve)));
    store.handle(thinking('r3'));
    store.handle(finished('r3'));
    settle();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(store.getRuns()[KEY]).toBeUndefined();
    answer('r3');
    await started;
    expect(store.getRuns()[KEY]).toBeUndefined();
  });

  it('a failed start removes the pending run and toasts the message', async () => {
    const { store, deps } = harness();
    const ok = await store.start(SCOPE, '问', () => Promise.reject({ code: 'chat_busy', message: '当前对话正在生成回复' }));
    expect(ok).toBe(false);
    expect(store.getRuns()[KEY]).toBeUndefined();
    expect(deps.toastDanger).toHaveBeenCalledWith('当前对话正在生成回复');
  });

  it('keeps only the 256 most recent finished ids', () => {
    const { store } = harness();
    for (let i = 0; i < 257; i += 1) store.handle(finished(`f${i}`));
    expect(store.hasFinished('f0')).toBe(false);
    expect(store.hasFinished('f1')).toBe(true);
    expect(store.hasFinished('f256')).toBe(true);
  });

  it('after dispose drops pending text and cancels the frame', () => {
    const { store, deps } = harness();
    store.handle(thinking('r1'));
    store.handle(delta('r1', 'a'));
    store.handle(delta('r1', 'b'));
    store.dispose();
    expect(deps.cancelFrame).toHaveBeenCalled();
    expect(store.getRuns()[KEY].text).toBe('a');
  });
});

describe('splitReplyTags', () => {
  const EW = '<strovant_entry_watch>{"x":1}</strovant_entry_watch>';
  const FU = (json: string) => `<strovant_followups>${json}</strovant_followups>`;
  it.each<[string, string, boolean, string, string[]]>([
    ['text, a block and more text', `前文  ${EW}  后文`, false, '前文\n后文', []],
    ['a block at the start', `${EW}\n正文`, false, '正文', []],
    ['an unclosed projection block', '正文<strovant_projection>{"levels"', false, '正文', []],
    ['a partial opening tag while streaming', '正文<strovant_ent', true, '正文', []],
    ['the same text after streaming', '正文<strovant_ent', false, '正文<strovant_ent', []],
    ['a partial follow-ups tag while streaming', '正文\n<strovant_fol', true, '正文\n', []],
    ['one trimmed follow-up question', `答复\n${FU('{"questions":["  下一步呢？ "]}')}`, false, '答复', ['下一步呢？']],
    ['two questions', `答复${FU('{"questions":["a","b"]}')}`, false, '答复', []],
    ['a second key', `答复${FU('{"questions":["a"],"x":1}')}`, false, '答复', []],
    ['an empty array', `答复${FU('{"questions":[]}')}`, false, '答复', []],
    ['a blank question', `答复${FU('{"questions":["  "]}')}`, false, '答复', []],
    ['broken JSON', `答复${FU('{questions')}`, false, '答复', []],
    ['no questions while streaming', `答复${FU('{"questions":["a"]}')}`, true, '答复', []],
    ['an unclosed follow-ups block', `答复<strovant_followups>{"questions":["a"]}`, false, '答复', []],
  ])('%s', (_name, text, streaming, visible, questions) => {
    expect(splitReplyTags(text, streaming)).toEqual({ visible, questions });
  });
});

describe('isNumericCell', () => {
  it.each([
    ['+12.5%', true],
    ['¥1,234.00', true],
    ['￥88', true],
    ['$3', true],
    ['3 手', true],
    ['2.5bps', true],
    ['1.2BP', true],
    ['  -7  ', true],
    ['12 亿', true],
    ['约 5%', false],
    ['-', false],
    ['', false],
    ['5%%', false],
    ['1.', false],
    ['abc', false],
  ])('%s → %s', (text, numeric) => {
    expect(isNumericCell(text)).toBe(numeric);
  });
});
