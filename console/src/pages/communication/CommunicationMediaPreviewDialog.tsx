// The wide dark preview of an image or a video, with zoom and rotation for images.
import { useEffect, useRef, useState, type WheelEvent } from 'react';
import {
  Download,
  ExternalLink,
  Image as ImageIcon,
  Minus,
  Plus,
  RotateCcw,
  RotateCw,
  Undo2,
  Video,
  X,
} from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogTitle } from '@/components/ui/dialog';
import { messageBus } from '@/messages/message-bus';
import { downloadAttachment, openAttachmentUrl } from './attachment-open';
import { attachmentDisplayName, formatPreviewSize, previewBadge, stepZoom } from './attachment-rules';
import type { MessageAttachment } from './communication-types';

export interface MediaPreview {
  attachment: MessageAttachment;
  url: string;
}

const failure = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;

export function MediaViewer({ url, video, name }: { url: string; video: boolean; name: string }) {
  const [view, setView] = useState({ url, zoom: 1, rotation: 0, failed: false });
  // A new address starts from the original size and angle.
  const current = view.url === url ? view : { url, zoom: 1, rotation: 0, failed: false };
  const set = (patch: Partial<typeof view>) => setView({ ...current, ...patch });
  const videoRef = useRef<HTMLVideoElement | null>(null);
  useEffect(() => {
    const element = videoRef.current;
    return () => {
      if (!element) return;
      element.pause();
      element.removeAttribute('src');
      element.load();
    };
  }, [url]);

  if (current.failed)
    return <p className="grid h-full place-items-center text-sm text-white/70">媒体加载失败，请稍后重试</p>;
  if (video)
    return (
      <video
        ref={videoRef}
        src={url}
        aria-label={name}
        className="mx-auto h-full max-w-full"
        autoPlay
        controls
        playsInline
        preload="metadata"
        onError={() => set({ failed: true })}
      />
    );
  const onWheel = (event: WheelEvent) => set({ zoom: stepZoom(current.zoom, event.deltaY < 0 ? 1 : -1) });
  return (
    <div className="flex h-full flex-col">
      <div className="flex min-h-0 flex-1 items-center justify-center overflow-hidden" onWheel={onWheel}>
        <img
          src={url}
          alt={name}
          draggable={false}
          onDoubleClick={() => set({ zoom: 1, rotation: 0 })}
          onError={() => set({ failed: true })}
          className="max-h-full max-w-full transition-transform"
          style={{ transform: `scale(${current.zoom}) rotate(${current.rotation}deg)` }}
        />
      </div>
      <div className="flex items-center justify-center gap-1 py-2 text-white">
        <Button
          size="icon-sm"
          variant="ghost"
          aria-label="缩小图片"
          onPress={() => set({ zoom: stepZoom(current.zoom, -1) })}
        >
          <Minus />
        </Button>
        <Button size="sm" variant="ghost" aria-label="重置比例" onPress={() => set({ zoom: 1 })}>
          {`${Math.round(current.zoom * 100)}%`}
        </Button>
        <Button
          size="icon-sm"
          variant="ghost"
          aria-label="放大图片"
          onPress={() => set({ zoom: stepZoom(current.zoom, 1) })}
        >
          <Plus />
        </Button>
        <Button
          size="icon-sm"
          variant="ghost"
          aria-label="逆时针旋转"
          onPress={() => set({ rotation: current.rotation - 90 })}
        >
          <RotateCcw />
        </Button>
        <Button
          size="icon-sm"
          variant="ghost"
          aria-label="顺时针旋转"
          onPress={() => set({ rotation: current.rotation + 90 })}
        >
          <RotateCw />
        </Button>
        <Button size="sm" variant="ghost" aria-label="复位" onPress={() => set({ zoom: 1, rotation: 0 })}>
          <Undo2 />
          复位
        </Button>
      </div>
    </div>
  );
}

export function CommunicationMediaPreviewDialog({
  preview,
  onClose,
}: {
  preview: MediaPreview | null;
  onClose: () => void;
}) {
  if (!preview) return null;
  const { attachment, url } = preview;
  const video = attachment.mediaType === 'VIDEO';
  const name = attachmentDisplayName(attachment);
  const size = formatPreviewSize(attachment.sizeBytes);
  const dimensions =
    attachment.width && attachment.height ? `${attachment.width} × ${attachment.height}` : null;
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent
        showCloseButton={false}
        className="max-w-[calc(100%-2rem)] border-neutral-800 bg-neutral-950 p-4 text-white sm:max-w-6xl"
      >
        <div className="flex flex-wrap items-center gap-2">
          {video ? <Video className="size-4" /> : <ImageIcon className="size-4" />}
          <DialogTitle className="min-w-0 truncate text-base text-white">{name}</DialogTitle>
          <Badge variant="secondary">{previewBadge(attachment)}</Badge>
          <span className="text-xs text-white/70">
            {[video ? '视频文件' : '图片文件', dimensions, size].filter(Boolean).join(' · ')}
          </span>
          <span className="ml-auto flex items-center gap-1">
            <Button
              size="sm"
              variant="ghost"
              onPress={() =>
                void openAttachmentUrl(url).catch((error: unknown) =>
                  messageBus.error(failure(error, '附件访问地址无效')),
                )
              }
            >
              <ExternalLink />
              在新窗口打开原图
            </Button>
            <Button
              size="sm"
              variant="ghost"
              onPress={() =>
                void downloadAttachment(url, attachment.originalFilename?.trim() || name).catch(
                  (error: unknown) => messageBus.error(failure(error, '附件访问地址无效')),
                )
              }
            >
              <Download />
              下载原文件
            </Button>
            <Button size="icon-sm" variant="ghost" aria-label="关闭预览" onPress={onClose}>
              <X />
            </Button>
          </span>
        </div>
        <div className="h-[max(400px,calc(82vh-5rem))]">
          <MediaViewer url={url} video={video} name={name} />
        </div>
      </DialogContent>
    </Dialog>
  );
}
