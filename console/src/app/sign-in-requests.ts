// What the sign-in form waits for, sent as soon as the page's script starts, while the page's
// own code still loads: the encryption bootstrap with the key import, and the session check.
// Kept apart from the sign-in entry so that it does not wait for React or the page.
import { prepareEncryption } from '@/api/encryption';
import { startSessionCheck } from '@/pages/login/early-session-check';

export function sendSignInRequests(): void {
  prepareEncryption();
  startSessionCheck();
}
