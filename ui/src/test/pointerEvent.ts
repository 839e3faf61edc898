// The test document has no pointer events; a mouse event carrying a pointer id stands in for them.
export function installPointerEvent(): void {
  if (typeof window.PointerEvent !== 'undefined') return;
  class FakePointerEvent extends MouseEvent {
    pointerId: number;
    pointerType: string;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 0;
      this.pointerType = init.pointerType ?? 'mouse';
    }
  }
  window.PointerEvent = FakePointerEvent as unknown as typeof PointerEvent;
}
