import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { getToasts, resetToasts } from '../../kit/toast';
import { HoldingsImportDialog, type HoldingsImportDialogProps } from './HoldingsImportDialog';

afterEach(() => resetToasts());

const setup = (overrides: Partial<HoldingsImportDialogProps> = {}) => {
  const props: HoldingsImportDialogProps = {
    open: true,
    defaultTradeDate: '2026-12-24',
    existingSymbols: ['600000.SH', '000001.SZ', '300750.SZ'],
    onClose: vi.fn(),
    onImport: vi.fn().mockResolvedValue(1),
    onAiParse: vi.fn(),
    ...overrides,
  };
  render(<HoldingsImportDialog {...props} />);
  return props;
};

const typeTable = async (text: string) => {
  const box = await screen.findByPlaceholderText(/可直接 Cmd\+V/);
  fireEvent.change(box, { target: { value: text } });
};

describe('HoldingsImportDialog', () => {
  it('previews a pasted table and imports its valid rows', async () => {
    const props = setup();
    await typeTable('600000 1000 10.50\nbad line here\n600000 100 9');
    expect(screen.getByText('共 3 行')).toBeInTheDocument();
    expect(screen.getByText('有效 1 条')).toBeInTheDocument();
    expect(screen.getByText('异常 2 条')).toBeInTheDocument();
    expect(screen.getByText('与第 1 行标的重复')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: /确认导入（1 只）/ }));
    expect(props.onImport).toHaveBeenCalledWith(
      [{ symbol: { exchange: 'SH', code: '600000' }, shares: 1000, cost_price_scaled: 1050, trade_date: '2026-12-24' }],
      'merge',
    );
    await waitFor(() => expect(props.onClose).toHaveBeenCalled());
  });

  it('warns in replace mode about held securities missing from the list', async () => {
    setup();
    await typeTable('600000 1000 10.50');
    expect(screen.queryByText('完整覆盖提示')).toBeNull();
    await userEvent.click(screen.getByRole('radio', { name: '完整覆盖' }));
    expect(screen.getByText('当前账户中有 2 只旧持仓未出现在本次导入列表中，确认后将被清零。')).toBeInTheDocument();
  });

  it('keeps the dialog and its rows when the import fails', async () => {
    const props = setup({ onImport: vi.fn().mockRejectedValue({ code: 'storage_error', message: '导入失败了' }) });
    await typeTable('600000 1000 10.50');
    await userEvent.click(screen.getByRole('button', { name: /确认导入/ }));
    await waitFor(() => expect(getToasts().map((t) => t.title ?? t.description)).toContain('导入失败了'));
    expect(props.onClose).not.toHaveBeenCalled();
    expect(screen.getByText('有效 1 条')).toBeInTheDocument();
  });

  it('reviews the AI rows, judges edits again and empties to a notice', async () => {
    const onAiParse = vi.fn().mockResolvedValue({
      rows: [
        { symbol: null, name: '中际旭创', shares: 1000, cost_yuan: 420.5, cost_price_scaled: null },
        { symbol: { exchange: 'SH', code: '600000' }, name: '浦发银行', shares: 100, cost_yuan: 10, cost_price_scaled: 1000 },
      ],
    });
    setup({ onAiParse });
    await typeTable('中际旭创 1000股 420.5');
    await userEvent.click(screen.getByRole('button', { name: 'Pellion AI 识图 / 解析' }));
    expect(onAiParse).toHaveBeenCalledWith({ text: '中际旭创 1000股 420.5', image_data_url: null });
    const table = await screen.findByRole('table', { name: '持仓导入解析预览' });
    expect(within(table).getByText('请补6位代码')).toBeInTheDocument();
    expect(screen.getByText('有效 1 条')).toBeInTheDocument();
    fireEvent.change(within(table).getByRole('textbox', { name: '中际旭创 证券代码' }), { target: { value: '300308' } });
    expect(screen.getByText('有效 2 条')).toBeInTheDocument();
    await userEvent.click(within(table).getByRole('button', { name: '删除 中际旭创' }));
    await userEvent.click(screen.getByRole('button', { name: '删除 浦发银行' }));
    expect(screen.getByText('当前列表已清空，可点击「重新上传」再次识别。')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /确认导入/ })).toBeDisabled();
  });

  it('stays in text mode when the AI finds nothing', async () => {
    setup({ onAiParse: vi.fn().mockResolvedValue({ rows: [] }) });
    await typeTable('看不懂');
    await userEvent.click(screen.getByRole('button', { name: 'Pellion AI 识图 / 解析' }));
    await waitFor(() =>
      expect(getToasts().map((t) => t.title ?? t.description)).toContain('未识别到有效持仓记录，请检查截图清晰度或补充文字说明'),
    );
    expect(screen.getByRole('region', { name: '持仓截图与文本拖放区' })).toBeInTheDocument();
  });

  it('hides the AI button without an AI reader', async () => {
    setup({ onAiParse: undefined });
    await screen.findByPlaceholderText(/可直接 Cmd\+V/);
    expect(screen.queryByRole('button', { name: 'Pellion AI 识图 / 解析' })).toBeNull();
  });
});
