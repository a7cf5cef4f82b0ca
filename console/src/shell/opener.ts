// Opens http and https links in the system's default browser.
import { invoke } from './invoke';

export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url });
}
