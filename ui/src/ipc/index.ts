export * from './types';
export { EVENT_NAMES, invokeCommand, listenEvent, resetEventStream, type EventName } from './bridge';
export { FALLBACK_ERROR_MESSAGE, toIpcError } from './errors';
export { detectPlatform, DRAG_REGION, drawsWindowControls, inDesktopShell, windowCommand, type Platform, type ShellMarker, type WindowCommand } from './shell';
export { createTransport, createTrayTransport, getTransport, getTrayTransport, type Transport, type TrayTransport } from './transport';
export { listenNow } from './subscribe';
