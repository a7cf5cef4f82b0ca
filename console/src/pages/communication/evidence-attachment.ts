// Order and case evidence shown through the communication centre's media preview, which takes a
// chat attachment.
import type { BusinessFile } from '@/pages/orders/order-detail-model';
import type { MessageAttachment } from './communication-types';

export function isVideoFile(file: BusinessFile): boolean {
  return file.mediaType === 'VIDEO' || (file.mimeType ?? '').startsWith('video/');
}

export function evidenceAttachment(
  file: BusinessFile & { status?: string | null },
  url: string,
): MessageAttachment & { fileNo?: string | null; purpose: string; status: string } {
  const video = isVideoFile(file);
  return {
    documentId: file.documentId,
    fileNo: file.fileNo,
    purpose: 'CHAT_ATTACHMENT',
    status: file.status || 'CONFIRMED',
    mediaType: video ? 'VIDEO' : 'IMAGE',
    mimeType: file.mimeType || (video ? 'video/mp4' : 'image/jpeg'),
    sizeBytes: file.sizeBytes ?? 0,
    width: file.width ?? undefined,
    height: file.height ?? undefined,
    url,
    originalFilename: file.fileNo,
    validationStatus: 'PASSED',
  };
}
