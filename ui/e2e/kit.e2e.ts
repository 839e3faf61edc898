import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { openSession, SHOTS, type Session } from './browser';

// Where the kit sample's screenshots go, for a person to look at.

describe.each(['light', 'dark'] as const)('kit sample page, %s theme', (theme) => {
  let session: Session;
  beforeAll(async () => {
    session = await openSession({ colorScheme: theme, width: 1380, height: 940 });
    await session.page.goto(`${inject('baseUrl')}/kit-sample.html?theme=${theme}`);
    await session.page.getByRole('heading', { name: '组件样例' }).waitFor();
  });
  afterAll(() => session?.close());

  it('writes the theme onto the root, renders without errors and is saved as a screenshot', async () => {
    const { page, errors } = session;
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(background).toBe(theme === 'dark' ? 'rgb(27, 26, 24)' : 'rgb(249, 249, 251)');
    // Red up, green down, in both themes.
    const [up, down] = await page.evaluate(() => [getComputedStyle(document.querySelector('.sv-up')!).color, getComputedStyle(document.querySelector('.sv-down')!).color]);
    expect(up).toBe(theme === 'dark' ? 'rgb(255, 124, 135)' : 'rgb(199, 40, 58)');
    expect(down).toBe(theme === 'dark' ? 'rgb(95, 217, 154)' : 'rgb(23, 121, 77)');
    await mkdir(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, `kit-sample-${theme}.png`), fullPage: true });
    expect(errors).toEqual([]);
  });

  it('is saved with its floating surfaces open: calendar, menu and dialog', async () => {
    const { page, errors } = session;
    await page.getByRole('button', { name: '打开日历' }).click();
    await page.getByRole('dialog', { name: '选择日期' }).waitFor();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(SHOTS, `kit-sample-${theme}-calendar.png`) });
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: '主图均线' }).click();
    await page.getByRole('menu', { name: '均线' }).waitFor();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(SHOTS, `kit-sample-${theme}-menu.png`) });
    await page.keyboard.press('Escape');
    await page.getByTestId('open-dialog').click();
    await page.getByRole('dialog', { name: '记录成交' }).waitFor();
    await page.waitForTimeout(700);
    await page.screenshot({ path: join(SHOTS, `kit-sample-${theme}-dialog.png`) });
    await page.keyboard.press('Escape');
    expect(errors).toEqual([]);
  });
});

describe('motion scale', () => {
  it.each([
    ['reduce', null, '0'],
    ['reduce', 'full', '1'],
    ['no-preference', null, '1'],
    ['no-preference', 'reduced', '0'],
  ] as const)('with the system asking %s and data-motion %s, --nx-ms is %s', async (reducedMotion, motion, scale) => {
    const session = await openSession();
    try {
      await session.page.emulateMedia({ reducedMotion });
      await session.page.goto(`${inject('baseUrl')}/kit-sample.html?theme=light`);
      await session.page.getByRole('heading', { name: '组件样例' }).waitFor();
      const read = await session.page.evaluate((value) => {
        if (value) document.documentElement.setAttribute('data-motion', value);
        return getComputedStyle(document.documentElement).getPropertyValue('--nx-ms').trim();
      }, motion);
      expect(read).toBe(scale);
    } finally {
      await session.close();
    }
  });
});

describe('kit behaviour in a real browser', () => {
  let session: Session;
  beforeAll(async () => {
    session = await openSession({ width: 1380, height: 900 });
  });
  afterAll(() => session?.close());

  const open = async () => {
    await session.page.goto(`${inject('baseUrl')}/kit-sample.html?theme=light`);
    await session.page.getByRole('heading', { name: '组件样例' }).waitFor();
  };

  it('grows the dialog from the press, locks scrolling, traps focus and gives it back on Escape', async () => {
    await open();
    const { page } = session;
    const opener = page.getByTestId('open-dialog');
    const box = (await opener.boundingBox())!;
    await page.mouse.click(box.x + 10, box.y + 8);
    const dialog = page.getByRole('dialog', { name: '记录成交' });
    await dialog.waitFor();
    await expect.poll(() => page.evaluate(() => document.documentElement.style.overflow)).toBe('hidden');
    // Once open and settled the card is at full scale, so its transform origin maps back to the press.
    await expect.poll(() => dialog.evaluate((card) => card.closest('[data-state]')!.getAttribute('data-state'))).toBe('open');
    await expect.poll(() => dialog.evaluate((card) => card.getAnimations().length + (getComputedStyle(card).transform === 'none' ? 0 : 1))).toBe(0);
    const origin = await dialog.evaluate((card) => {
      const rect = card.getBoundingClientRect();
      const [x, y] = getComputedStyle(card).transformOrigin.split(' ').map(parseFloat);
      return { x: rect.left + x, y: rect.top + y };
    });
    expect(Math.abs(origin.x - (box.x + 10))).toBeLessThan(2);
    expect(Math.abs(origin.y - (box.y + 8))).toBeLessThan(2);
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-autofocus'))).toBe('');
    for (let i = 0; i < 6; i++) await page.keyboard.press('Tab');
    expect(await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'))).toBe(true);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('open-dialog');
    expect(await page.evaluate(() => document.documentElement.style.overflow)).toBe('');
  });

  it('opens a context menu above the pointer near the bottom edge and keeps a submenu open across the safe triangle', async () => {
    await open();
    const { page } = session;
    await page.getByTestId('ctx-area').evaluate((area: HTMLElement) => Object.assign(area.style, { position: 'fixed', left: '40px', bottom: '4px' }));
    const area = (await page.getByTestId('ctx-area').boundingBox())!;
    const viewport = page.viewportSize()!;
    await page.mouse.click(area.x + 20, area.y + 10, { button: 'right' });
    const menu = page.getByRole('menu', { name: '工作台快捷操作菜单' });
    await menu.waitFor();
    const popup = menu.locator('xpath=..');
    expect(await popup.getAttribute('data-side')).toBe('top');
    const rect = (await popup.boundingBox())!;
    expect(rect.y + rect.height).toBeLessThanOrEqual(area.y + 10);
    expect(rect.y).toBeGreaterThanOrEqual(8);
    expect(rect.y + rect.height).toBeLessThanOrEqual(viewport.height);

    // Open the submenu by hovering its item, then travel diagonally towards it across the item below.
    const subItem = page.getByRole('menuitem', { name: '切换 K 线周期' });
    const sub = (await subItem.boundingBox())!;
    await page.mouse.move(sub.x + sub.width - 60, sub.y + sub.height / 2);
    const submenuList = page.getByRole('menuitemradio', { name: '日线' });
    await submenuList.waitFor();
    const subPopup = (await page.locator('[data-nx-popup]').last().boundingBox())!;
    const below = (await page.getByRole('menuitem', { name: '移出自选' }).boundingBox())!;
    // A point on the way: inside the triangle and over the item below.
    const target = { x: subPopup.x - 2, y: subPopup.y + subPopup.height - 4 };
    const steps = 6;
    const start = { x: sub.x + sub.width - 60, y: sub.y + sub.height / 2 };
    for (let i = 1; i <= steps; i++) {
      const x = start.x + ((target.x - start.x) * i) / steps;
      const y = start.y + ((Math.min(target.y, below.y + below.height / 2) - start.y) * i) / steps;
      await page.mouse.move(x, y);
    }
    expect(await subItem.getAttribute('aria-expanded')).toBe('true');

    // Resting over another item hands over after a short pause and closes the submenu.
    await page.mouse.move(below.x + 30, below.y + below.height / 2);
    await page.mouse.move(below.x + 31, below.y + below.height / 2);
    await expect.poll(() => subItem.getAttribute('aria-expanded'), { timeout: 2000 }).toBe('false');

    // A right click inside the open menu opens no second one.
    await page.mouse.click(below.x + 30, below.y + below.height / 2, { button: 'right' });
    await page.waitForTimeout(300);
    expect(await page.getByRole('menu', { name: '工作台快捷操作菜单' }).count()).toBe(1);
    expect(await menu.isVisible()).toBe(true);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
  });

  it('shows a tooltip after its delay, describes its target and hides when the pointer leaves', async () => {
    await open();
    const { page } = session;
    const target = page.getByTestId('tip-target');
    const started = Date.now();
    await target.hover();
    const tip = page.getByRole('tooltip');
    await tip.waitFor();
    expect(Date.now() - started).toBeGreaterThanOrEqual(300);
    expect(await tip.textContent()).toBe('系统设置与更新Ctrl+,');
    expect(await target.getAttribute('aria-describedby')).toBe(await tip.getAttribute('id'));
    await page.mouse.move(5, 5);
    await tip.waitFor({ state: 'detached' });
  });

  it('slides the segmented thumb under the chosen item and moves it with the arrow keys', async () => {
    await open();
    const { page } = session;
    const group = page.getByRole('radiogroup', { name: '周期' });
    await page.getByRole('radio', { name: '30分' }).click();
    await page.keyboard.press('ArrowRight');
    const chosen = page.getByRole('radio', { name: '5分' });
    expect(await chosen.getAttribute('aria-checked')).toBe('true');
    await expect
      .poll(async () => {
        const [thumb, item] = await Promise.all([group.locator('.nx-seg__thumb').boundingBox(), chosen.boundingBox()]);
        return Math.round(Math.abs(thumb!.x - item!.x) + Math.abs(thumb!.width - item!.width));
      })
      .toBeLessThanOrEqual(1);
  });

  it('keeps the switch thumb 3px from the track edge it rests on, off and on, at every size', async () => {
    await open();
    const { page } = session;
    const sw = page.getByRole('switch', { name: '自动点评' }).locator('xpath=ancestor::label[1]');
    // Gaps between the thumb and the track's left and right edges, once the thumb has stopped moving.
    const gaps = () => sw.evaluate((label) => {
      const track = label.querySelector('.nx-switch__track')!.getBoundingClientRect();
      const thumb = label.querySelector('.nx-switch__thumb')!.getBoundingClientRect();
      return [Math.round(thumb.left - track.left), Math.round(track.right - thumb.right)];
    });
    for (const size of ['', 'nx-switch--sm', 'nx-switch--lg']) {
      for (const state of ['unchecked', 'checked']) {
        await sw.evaluate((label, [cls, st]) => {
          label.setAttribute('class', `nx-switch ${cls}`.trim());
          label.setAttribute('data-state', st);
        }, [size, state]);
        await expect.poll(gaps).toEqual(state === 'checked' ? [expect.any(Number), 3] : [3, expect.any(Number)]);
      }
    }
  });

  it('raises a toast in the top-right corner that leaves by itself', async () => {
    await open();
    const { page } = session;
    await page.getByTestId('raise-toast').click();
    const toast = page.getByRole('status').filter({ hasText: '已保存交易计划' });
    await toast.waitFor();
    const viewport = page.viewportSize()!;
    // Measured once its entrance has settled: 20 px from the edges (plus the page's scrollbar).
    await expect.poll(async () => {
      const box = (await toast.boundingBox())!;
      return viewport.width - (box.x + box.width) < 40 && box.y < 30;
    }).toBe(true);
    await toast.waitFor({ state: 'detached', timeout: 8000 });
  });
});
