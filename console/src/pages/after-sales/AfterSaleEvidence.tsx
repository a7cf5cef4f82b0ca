// A record's evidence in the trail: thumbnails through short-lived access links, opening the
// communication centre's media preview. Without the sensitive-read right nothing is fetched.
import { useEffect, useRef, useState } from 'react';
import { ImageOffIcon, LoaderCircleIcon, PlayIcon } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { messageBus } from '@/messages/message-bus';
import {
  CommunicationMediaPreviewDialog,
  type MediaPreview,
} from '@/pages/communication/CommunicationMediaPreviewDialog';
import { loadFileAccessLink, peekFileAccessLink } from '@/pages/orders/file-access-link';
import { evidenceAttachment, isVideoFile } from '@/pages/communication/evidence-attachment';
import type { AfterSaleFile } from './after-sales-types';

export const EVIDENCE_PERMISSION_MESSAGE = '需要订单敏感信息读取权限才能查看售后证据';

const failure = (error: unknown) =>
  error instanceof Error && error.message ? error.message : '无法加载文件预览';

type Thumb = { kind: 'loading' } | { kind: 'ready'; url: string } | { kind: 'failed' };

function EvidenceThumbnail({
  file,
  canAccess,
  onOpen,
}: {
  file: AfterSaleFile;
  canAccess: boolean;
  onOpen: (file: AfterSaleFile, url: string | undefined) => void;
}) {
  const cached = canAccess ? peekFileAccessLink(file.documentId) : undefined;
  const [thumb, setThumb] = useState<Thumb>(
    cached ? { kind: 'ready', url: cached.url } : { kind: 'loading' },
  );
  const mine = useRef(0);
  useEffect(() => {
    if (!canAccess || peekFileAccessLink(file.documentId)) return;
    const request = ++mine.current;
    loadFileAccessLink(file.documentId).then(
      (link) => {
        if (mine.current === request) setThumb({ kind: 'ready', url: link.url });
      },
      () => {
        if (mine.current === request) setThumb({ kind: 'failed' });
      },
    );
    return () => {
      mine.current += 1;
    };
  }, [canAccess, file.documentId]);

  const video = isVideoFile(file);
  return (
    <TooltipTrigger>
      <Button
        variant="outline"
        aria-label={`查看证据 ${file.fileNo ?? ''}`}
        className="relative size-16 overflow-hidden p-0"
        onPress={() => onOpen(file, thumb.kind === 'ready' ? thumb.url : undefined)}
      >
        {!canAccess || thumb.kind === 'failed' ? (
          <ImageOffIcon aria-hidden className="size-5 text-muted-foreground" />
        ) : thumb.kind === 'loading' ? (
          <LoaderCircleIcon
            aria-label="正在加载证据"
            className="size-5 animate-spin text-muted-foreground motion-reduce:animate-none"
          />
        ) : video ? (
          <>
            <video src={thumb.url} preload="metadata" muted className="size-full object-cover" />
            <span className="absolute inset-0 grid place-items-center bg-black/30 text-white">
              <PlayIcon aria-hidden className="size-5 fill-current" />
            </span>
          </>
        ) : (
          <img
            src={thumb.url}
            alt="证据缩略图"
            referrerPolicy="no-referrer"
            className="size-full object-cover"
            onError={() => setThumb({ kind: 'failed' })}
          />
        )}
      </Button>
      <TooltipContent>点击全屏预览</TooltipContent>
    </TooltipTrigger>
  );
}

export function AfterSaleEvidence({
  files,
  canAccess,
}: {
  files: readonly AfterSaleFile[];
  canAccess: boolean;
}) {
  const [preview, setPreview] = useState<MediaPreview | null>(null);
  if (files.length === 0) return null;
  const open = async (file: AfterSaleFile, url: string | undefined) => {
    if (!canAccess) {
      messageBus.warning(EVIDENCE_PERMISSION_MESSAGE);
      return;
    }
    try {
      const shown = url ?? (await loadFileAccessLink(file.documentId, { forceRefresh: true })).url;
      setPreview({ attachment: evidenceAttachment(file, shown), url: shown });
    } catch (error) {
      messageBus.error(failure(error));
    }
  };
  return (
    <div className="flex flex-wrap gap-2">
      {files.map((file) => (
        <EvidenceThumbnail
          key={file.documentId}
          file={file}
          canAccess={canAccess}
          onOpen={(f, url) => void open(f, url)}
        />
      ))}
      <CommunicationMediaPreviewDialog preview={preview} onClose={() => setPreview(null)} />
    </div>
  );
}
