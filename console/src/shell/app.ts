// Application metadata from the compiled-in context.
import { invoke } from './invoke';

export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}
