// Restarts the application (after an update where the platform does not do it).
export function relaunch(): Promise<void> {
  return Promise.reject(new Error('desktop shell unavailable: relaunch'));
}
