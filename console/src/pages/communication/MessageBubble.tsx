// One message of the thread: the sender, its tag, the text and the attachments.
import { memo, useState } from 'react';
import { FileText, Film, Image as ImageIcon, Paperclip } from 'lucide-react';
import { Avatar, AvatarFallback, AvatarImage } from '@/components/ui/avatar';
import { formatDateTime } from '@/lib/format';
import { cn } from '@/lib/utils';
import {
  attachmentDisplayName,
  formatAttachmentSize,
  isInlineMedia,
  resolveAvatarUrl,
} from './attachment-rules';
import type { ConversationMessage, MessageAttachment } from './communication-types';
import { safeHttpUrl, sameDrawnMessage } from './thread-model';

export function isOwnMessage(message: ConversationMessage, currentAdminId: string): boolean {
  return message.senderType === 'ADMIN' && message.senderId === currentAdminId;
}

export function senderTag(message: ConversationMessage, currentAdminId: string): string {
  if (isOwnMessage(message, currentAdminId)) return '我';
  switch (message.senderType) {
    case 'ADMIN':
      return '客服';
    case 'SERVICE_PROVIDER':
      return '打手';
    case 'OWNER':
      return '客户';
    default:
      return '系统';
  }
}

const ICONS = { IMAGE: ImageIcon, VIDEO: Film, DOCUMENT: FileText, TEXT: Paperclip } as const;

function AttachmentView({ attachment, onOpen }: { attachment: MessageAttachment; onOpen: () => void }) {
  const [broken, setBroken] = useState(false);
  const url = safeHttpUrl(attachment.url);
  const name = attachmentDisplayName(attachment);
  if (url && !broken && isInlineMedia(attachment)) {
    const video = attachment.mediaType === 'VIDEO';
    return (
      <button
        type="button"
        aria-label={`预览${video ? '视频' : '图片'} ${name}`}
        onClick={onOpen}
        className="block overflow-hidden rounded-md border"
      >
        {video ? (
          <video
            src={`${url}#t=0.01`}
            muted
            preload="metadata"
            className="max-h-72 max-w-60"
            onError={() => setBroken(true)}
          />
        ) : (
          <img
            src={url}
            alt={name}
            className="max-h-72 max-w-60 object-contain"
            onError={() => setBroken(true)}
          />
        )}
      </button>
    );
  }
  const Icon = ICONS[attachment.mediaType] ?? Paperclip;
  return (
    <button
      type="button"
      onClick={onOpen}
      className="flex items-center gap-2 rounded-md border bg-background px-2 py-1.5 text-left text-foreground hover:bg-accent"
    >
      <Icon className="size-4 shrink-0" />
      <span className="flex min-w-0 flex-col">
        <span className="truncate text-sm">{name}</span>
        <span className="text-xs text-muted-foreground">{`${formatAttachmentSize(attachment.sizeBytes)} · 点击查看`}</span>
      </span>
    </button>
  );
}

// A long thread re-renders on every change of the page; a message drawn once stays drawn, also
// when a re-read of the thread brings an equal copy of it.
export const MessageBubble = memo(
  function MessageBubble({
    message,
    currentAdminId,
    onOpenAttachment,
  }: {
    message: ConversationMessage;
    currentAdminId: string;
    onOpenAttachment: (attachment: MessageAttachment) => void;
  }) {
    const own = isOwnMessage(message, currentAdminId);
    const name = message.senderNameSnapshot ?? '';
    const avatar = resolveAvatarUrl(message.senderAvatarUrl);
    return (
      <article
        className={cn('flex gap-2', own && 'flex-row-reverse')}
        aria-label={`消息 #${message.sequence}`}
      >
        <Avatar size="sm">
          {avatar && <AvatarImage src={avatar} alt={name} />}
          <AvatarFallback>{name.trim().charAt(0).toUpperCase() || '?'}</AvatarFallback>
        </Avatar>
        <div className={cn('flex max-w-[75%] flex-col gap-1', own ? 'items-end' : 'items-start')}>
          <div className="flex items-center gap-1.5 text-xs text-muted-foreground">
            <span className="font-medium text-foreground">{name}</span>
            <span>{senderTag(message, currentAdminId)}</span>
            <span>{`#${message.sequence}`}</span>
            <span>{formatDateTime(message.createdAt)}</span>
          </div>
          {message.text && (
            <p
              className={cn(
                'rounded-lg px-3 py-2 text-sm whitespace-pre-wrap break-words',
                own ? 'bg-primary text-primary-foreground' : 'bg-muted',
              )}
            >
              {message.text}
            </p>
          )}
          {(message.attachments ?? []).map((attachment) => (
            <AttachmentView
              key={attachment.documentId}
              attachment={attachment}
              onOpen={() => onOpenAttachment(attachment)}
            />
          ))}
        </div>
      </article>
    );
  },
  (before, after) =>
    before.currentAdminId === after.currentAdminId &&
    before.onOpenAttachment === after.onOpenAttachment &&
    sameDrawnMessage(before.message, after.message),
);
