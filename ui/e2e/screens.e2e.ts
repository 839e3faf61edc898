import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, describe, expect, inject, it } from 'vitest';
import { openSession, SHOTS, type Session } from './browser';

// Where the screens' screenshots go, for a person to look at.

const BROKER_TABLE = [
  '资金账号 880012345678',
  '证券代码\t证券名称\t股票余额\t可用余额\t成本价\t市价',
  '600000\t浦发银行\t1000\t1000\t10.50\t11.02',
  '="000001"\t平安银行\t2,000\t2000\t12.30\t12.10',
  '510300\t沪深300ETF\t5000\t5000\t3.9876\t4.012',
  '600000\t浦发银行\t300\t300\t10.80\t11.02',
].join('\n');

/** The computed alignment of a table column's header and of its first body cell. */
async function columnAlignment(session: Session, table: string, header: string) {
  return session.page.getByRole('table', { name: table }).evaluate((element, name) => {
    const headers = [...element.querySelectorAll('thead th')];
    const index = headers.findIndex((th) => th.textContent === name);
    const cell = element.querySelectorAll('tbody tr')[0]?.children[index];
    return { header: getComputedStyle(headers[index]).textAlign, cell: cell ? getComputedStyle(cell).textAlign : 'none' };
  }, header);
}

describe.each(['light', 'dark'] as const)('screens sample, %s theme', (theme) => {
  let session: Session;
  const open = async (view: string, extra = '', size = { width: 1200, height: 900 }) => {
    session = await openSession({ colorScheme: theme, ...size });
    await session.page.goto(`${inject('baseUrl')}/screens-sample.html?theme=${theme}&view=${view}${extra}`);
  };
  const shot = async (name: string) => {
    await mkdir(SHOTS, { recursive: true });
    await session.page.waitForTimeout(350);
    await session.page.screenshot({ path: join(SHOTS, `screens-${name}-${theme}.png`) });
  };
  afterAll(() => session?.close());

  it('draws the settings dialog with the running update and the notice hidden behind it', async () => {
    await open('settings');
    const { page, errors } = session;
    await page.getByRole('dialog', { name: '系统设置' }).waitFor();
    await expect(page.getByRole('progressbar', { name: '软件更新下载安装进度' }).getAttribute('aria-valuenow')).resolves.toBe('38');
    await expect(page.getByText('正在下载更新包 38% (3.0 / 8.0 MB)').count()).resolves.toBe(1);
    expect(await page.locator('.sv-update-float').count()).toBe(0);
    await shot('settings');
    expect(errors).toEqual([]);
    await session.close();
  });

  it('reads a broker table and sends a pasted 4000×3000 screenshot as a 1600×1200 JPEG', async () => {
    await open('import');
    const { page, errors } = session;
    const box = page.getByPlaceholder(/可直接 Cmd\+V/);
    await box.fill(BROKER_TABLE);
    await page.getByText('有效 3 条').waitFor();
    await page.getByText('与第 3 行标的重复').waitFor();
    await page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 4000;
      canvas.height = 3000;
      const context = canvas.getContext('2d')!;
      context.fillStyle = '#3a6';
      context.fillRect(0, 0, 4000, 3000);
      const blob = await new Promise<Blob>((done) => canvas.toBlob((b) => done(b!), 'image/png'));
      const transfer = new DataTransfer();
      transfer.items.add(new File([blob], 'shot.png', { type: 'image/png' }));
      window.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
    });
    const thumb = page.locator('.sv-import__shot img');
    await thumb.waitFor();
    const sent = await thumb.evaluate(async (image: HTMLImageElement) => {
      await image.decode();
      return { type: image.src.slice(0, 15), width: image.naturalWidth, height: image.naturalHeight };
    });
    expect(sent).toEqual({ type: 'data:image/jpeg', width: 1600, height: 1200 });
    await shot('import');
    expect(errors).toEqual([]);
    await session.close();
  });

  it('draws the account page with the archive of the chosen holding', async () => {
    await open('account', '', { width: 1320, height: 860 });
    const { page, errors } = session;
    await page.getByRole('region', { name: '知行合一四问档案' }).waitFor();
    await page.getByRole('button', { name: '选中 平安银行 查看知行合一档案' }).click();
    await page.getByRole('region', { name: '知行合一四问档案' }).getByText('平安银行').waitFor();
    await page.getByRole('separator', { name: '调整持仓表与知行合一档案宽度' }).waitFor();
    await shot('account');
    await page.getByRole('radio', { name: '历史交易记录 (3)' }).click();
    await page.getByRole('table', { name: '历史交易记录' }).waitFor();
    expect(await columnAlignment(session, '历史交易记录', '操作')).toEqual({ header: 'end', cell: 'end' });
    await shot('account-fills');
    await page.getByRole('button', { name: '删除 宁德时代 成交流水' }).click();
    await page.getByRole('alertdialog').getByText('确定删除 2026-12-22 宁德时代 卖出 100 股记录吗？删除后将立即重算账户持仓与盈亏。').waitFor();
    await shot('account-delete');
    expect(errors).toEqual([]);
    await session.close();
  });

  it('draws the selection screen with its candidates and the first one in detail', async () => {
    await open('selection', '', { width: 1320, height: 760 });
    const { page, errors } = session;
    await page.getByRole('region', { name: '候选依据核心指标' }).waitFor();
    await page.getByText('本地库 5098 只 · 截至 12-24 15:01').waitFor();
    await page.locator('.sv-sel-chart canvas').first().waitFor();
    for (const header of ['现价 / 涨跌', '防守位 / 距离']) {
      expect(await columnAlignment(session, '选股候选列表', header)).toEqual({ header: 'end', cell: 'end' });
    }
    await shot('selection');
    await page.getByRole('button', { name: '✨ Pellion复核前排' }).click();
    await page.getByRole('button', { name: '✨ 请Pellion复核该股' }).click();
    const review = page.getByRole('region', { name: 'Pellion复核' });
    await review.getByText('放量站上 15.80 再考虑加仓').waitFor();
    await review.getByRole('button', { name: '✨ 请Pellion复核该股' }).waitFor();
    await shot('selection-review');
    expect(errors).toEqual([]);
    await session.close();
  });

  it.each([
    ['intraday_unread', ''],
    ['paused_or_closed', '&status=paused_or_closed'],
    ['offline', '&status=offline'],
  ])('draws the tray glance while %s', async (name, extra) => {
    await open('tray', extra, { width: 380, height: 620 });
    const { page, errors } = session;
    await page.getByText('今日盈亏').waitFor();
    if (name === 'intraday_unread') {
      await page.getByText('最新异动 · 共 7 / 10 条').waitFor();
      const list = await page.locator('.sv-tray-list').evaluate((el) => ({ height: el.clientHeight, scroll: el.scrollHeight }));
      expect(list.height).toBeLessThanOrEqual(294);
      expect(list.scroll).toBeGreaterThan(list.height);
    }
    await shot(`tray-${name}`);
    expect(errors).toEqual([]);
    await session.close();
  });
});
