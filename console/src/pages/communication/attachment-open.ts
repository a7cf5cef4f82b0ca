// Where an attachment goes when the operator opens it: the shell hands links to the system
// browser and saves downloads itself; a plain browser opens a tab without opener or referrer.
import { saveExportFile } from '@/lib/list-page';
import { isShell } from '@/shell/invoke';
import { openUrl } from '@/shell/opener';
import { ATTACHMENT_URL_INVALID, checkOpenableUrl } from './attachment-rules';
import type { MessageAttachment } from './communication-types';
import { safeHttpUrl } from './thread-model';

/** The attachment's own address when it is usable, else a fresh access link. */
export async function attachmentAddress(
  attachment: Pick<MessageAttachment, 'url' | 'documentId'>,
  fetchAccessUrl: (documentId: string) => Promise<{ url: string }>,
): Promise<string> {
  const own = safeHttpUrl(attachment.url);
  if (own) return own;
  const fetched = safeHttpUrl((await fetchAccessUrl(attachment.documentId))?.url);
  if (!fetched) throw new Error(ATTACHMENT_URL_INVALID);
  return fetched;
}

export async function openAttachmentUrl(
  url: string,
  platform: {
    shell: boolean;
    openUrl: (url: string) => Promise<void>;
    openWindow: (url: string) => unknown;
  } = {
    shell: isShell(),
    openUrl,
    openWindow: (target) => window.open(target, '_blank', 'noopener,noreferrer'),
  },
): Promise<void> {
  const target = checkOpenableUrl(url);
  if (platform.shell) {
    await platform.openUrl(target);
    return;
  }
  // With "noopener" the browser returns no window even when it opened one; only a thrown
  // refusal tells of a blocked one.
  try {
    platform.openWindow(target);
  } catch {
    throw new Error('浏览器阻止了附件窗口');
  }
}

/**
 * Saves the file under its own name. The bytes are fetched first, since engines drop the
 * `download` name of a link to another origin; the shell's download handling saves the result.
 */
export async function downloadAttachment(url: string, filename: string): Promise<void> {
  const target = checkOpenableUrl(url);
  let blob: Blob | null = null;
  try {
    const response = await fetch(target, { credentials: 'omit' });
    if (response.ok) blob = await response.blob();
  } catch {
    blob = null;
  }
  if (blob) {
    saveExportFile(blob, filename);
    return;
  }
  const link = document.createElement('a');
  link.href = target;
  link.download = filename;
  link.rel = 'noopener noreferrer';
  link.style.display = 'none';
  document.body.append(link);
  link.click();
  link.remove();
}
