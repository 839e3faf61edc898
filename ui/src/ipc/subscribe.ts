/**
 * Listens through an event subscription whose unsubscribe arrives later; the returned stop works at once,
 * also before the subscription has answered (the listener is then removed as soon as it does), and a
 * subscription that fails leaves nothing to stop. Each call subscribes its own listener, so a late stop
 * of one subscription never removes another that passed the same callback.
 */
export function listenNow<P>(subscribe: (callback: (payload: P) => void) => Promise<() => void>, callback: (payload: P) => void): () => void {
  let unlisten: (() => void) | undefined;
  let gone = false;
  subscribe((payload) => callback(payload))
    .then((off) => (gone ? off() : (unlisten = off)))
    .catch(() => undefined);
  return () => {
    gone = true;
    unlisten?.();
  };
}
