import { EmptyState } from '../kit/EmptyState';

// A plain stand-in for a screen of the workbench not yet built; it keeps the slot its screen will fill.

export function ScreenSlot({ title }: { title: string }) {
  return <EmptyState title={title} />;
}
