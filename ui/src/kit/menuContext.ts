import { createContext, useContext } from 'react';

export type MenuCloseReason = 'select' | 'escape' | 'tab' | 'outside';

export interface MenuListContextValue {
  /** Closes the menu this list belongs to; a choice closes the whole chain of menus. */
  close(reason: MenuCloseReason): void;
  /** Id of the submenu of this list that is open, if any. */
  openSub: string | null;
  setOpenSub(id: string | null): void;
  /** Whether a pointer move over an item may take over (false while crossing towards an open submenu). */
  pointerMayTakeOver(event: { clientX: number; clientY: number }): boolean;
  /** The list has a text field with focus: pointer moves only highlight. */
  textFieldFocused(): boolean;
  highlight(node: HTMLElement | null): void;
  anyIcon: boolean;
}

export const MenuListContext = createContext<MenuListContextValue | null>(null);

export function useMenuList(): MenuListContextValue {
  const context = useContext(MenuListContext);
  if (!context) throw new Error('Menu items must be used inside a MenuList');
  return context;
}

export interface Point {
  x: number;
  y: number;
}

function sign(p: Point, a: Point, b: Point): number {
  return (p.x - b.x) * (a.y - b.y) - (a.x - b.x) * (p.y - b.y);
}

/**
 * Whether the pointer travels inside the triangle formed by its previous position and the near edge of an
 * open submenu (extended 4 px above and below), so the items it crosses on the way do not take over.
 */
export function inSafeTriangle(point: Point, from: Point, submenu: { left: number; right: number; top: number; bottom: number }): boolean {
  const edgeX = from.x <= submenu.left ? submenu.left : submenu.right;
  const a = { x: edgeX, y: submenu.top - 4 };
  const b = { x: edgeX, y: submenu.bottom + 4 };
  const d1 = sign(point, from, a);
  const d2 = sign(point, a, b);
  const d3 = sign(point, b, from);
  const negative = d1 < 0 || d2 < 0 || d3 < 0;
  const positive = d1 > 0 || d2 > 0 || d3 > 0;
  return !(negative && positive);
}

/** Type-ahead over item texts: answers the index to focus, or undefined. */
export function typeAheadTarget(texts: readonly string[], current: number, typed: string): number | undefined {
  if (texts.length === 0 || typed === '') return undefined;
  const normal = texts.map((text) => text.trim().toLowerCase());
  const same = [...typed].every((ch) => ch === typed[0]);
  const count = normal.length;
  const scan = (start: number, prefix: string) => {
    for (let i = 0; i < count; i++) {
      const index = (start + i) % count;
      if (normal[index].startsWith(prefix)) return index;
    }
    return undefined;
  };
  if (same) return scan(current + 1, typed[0]);
  const start = current < 0 ? 0 : typed.length === 1 ? current + 1 : current;
  return scan(start, typed);
}
