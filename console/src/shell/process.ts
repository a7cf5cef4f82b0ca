// Restarts the application (after an update where the platform does not do it).
import { invoke } from './invoke';

export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart');
}
