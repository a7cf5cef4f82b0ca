// Logs what nothing else caught: uncaught errors and unhandled promise rejections.
import { reportError } from '@/messages/report-error';

const installedOn = new WeakSet<Window>();

export function installGlobalErrorLogging(target: Window = window): void {
  if (installedOn.has(target)) return;
  installedOn.add(target);
  target.addEventListener('error', (event: ErrorEvent) => {
    reportError('window', event.error ?? event.message, {
      column: event.colno,
      filename: event.filename,
      line: event.lineno,
    });
  });
  target.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    reportError('unhandled-rejection', event.reason);
  });
}
