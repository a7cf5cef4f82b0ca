// Opens http and https links in the system's default browser.
export function openUrl(_url: string): Promise<void> {
  return Promise.reject(new Error('desktop shell unavailable: openUrl'));
}
