// Business files (evidence, attachments) with their metadata; images get a thumbnail and
// every file a preview through a short-lived access link fetched only when needed.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { DictionaryLabel } from '@/dictionaries/DictionaryLabel';
import { messageBus } from '@/messages/message-bus';
import { useAdminSession } from '@/session/session-store';
import { openUrl } from '@/shell/opener';
import {
  forgetFileAccessLink,
  loadFileAccessLink,
  peekFileAccessLink,
  type FileAccessLink,
} from './file-access-link';
import type { BusinessFile } from './order-detail-model';

export interface BusinessFileEvidenceListProps {
  files: readonly BusinessFile[];
  title?: string;
  emptyMessage?: string;
  canAccess: boolean;
  permissionMessage?: string;
}

interface Preview {
  userId: string;
  file: BusinessFile;
  link: FileAccessLink;
}

function failure(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

export function BusinessFileEvidenceList({
  files,
  title = '交付凭证',
  emptyMessage = '没有可核验的交付凭证',
  canAccess,
  permissionMessage = '当前账号没有查看业务文件的权限',
}: BusinessFileEvidenceListProps) {
  const userId = String(useAdminSession()?.user?.id ?? '');
  const [preview, setPreview] = useState<Preview | null>(null);
  const [fetching, setFetching] = useState(0);
  const fileIds = files.map((f) => f.documentId).join('\u0000');

  // A preview belongs to its user and to a file still listed.
  const shown =
    preview &&
    canAccess &&
    preview.userId === userId &&
    files.some((f) => f.documentId === preview.file.documentId)
      ? preview
      : null;
  // When the user, the access right or the file set changes, a preview of a file no longer
  // listed goes for good.
  const context = `${userId}\u0001${String(canAccess)}\u0001${fileIds}`;
  const [seenContext, setSeenContext] = useState(context);
  if (seenContext !== context) {
    setSeenContext(context);
    if (preview && preview !== shown) setPreview(null);
  }

  const open = async (file: BusinessFile, forceRefresh: boolean) => {
    const asked = userId;
    setFetching((n) => n + 1);
    try {
      const link = forceRefresh
        ? await loadFileAccessLink(file.documentId, { forceRefresh: true })
        : (peekFileAccessLink(file.documentId) ?? (await loadFileAccessLink(file.documentId)));
      setPreview({ userId: asked, file, link });
    } catch (error) {
      messageBus.error(failure(error, '无法获取文件访问地址'));
    } finally {
      setFetching((n) => n - 1);
    }
  };

  return (
    <section data-slot="business-file-list" className="grid gap-2" aria-label={title}>
      <div className="flex flex-wrap items-center justify-between gap-2">
        <h4 className="text-sm font-medium">{title}</h4>
        <span className="text-xs text-muted-foreground">
          {canAccess ? '图片自动预览；访问行为会写入审计日志' : '仅展示文件元数据'}
        </span>
      </div>
      {files.length === 0 ? (
        <p className="text-sm text-muted-foreground">{emptyMessage}</p>
      ) : (
        <ul className="grid gap-2">
          {files.map((file) => (
            <li key={file.documentId} className="grid gap-2 rounded-md border p-2">
              <div className="flex flex-wrap items-center gap-2 text-sm">
                <span className="font-mono">{file.fileNo}</span>
                <span className="text-muted-foreground">
                  {file.mimeType} · {file.sizeBytes} B
                </span>
                <Badge variant="outline">
                  <DictionaryLabel code="BUSINESS_FILE_MEDIA_TYPE" value={file.mediaType} />
                </Badge>
                {file.mediaType !== 'IMAGE' || !canAccess ? (
                  <Button
                    size="sm"
                    variant="outline"
                    className="ml-auto"
                    aria-label={`查看${title} ${file.fileNo ?? ''}`}
                    isDisabled={!canAccess || fetching > 0}
                    onPress={() => void open(file, true)}
                  >
                    查看
                  </Button>
                ) : null}
              </div>
              {file.mediaType === 'IMAGE' && canAccess ? (
                <ImageThumbnailRow
                  key={userId}
                  file={file}
                  title={title}
                  onPreview={(f) => void open(f, false)}
                />
              ) : null}
            </li>
          ))}
        </ul>
      )}
      {files.length > 0 && !canAccess ? <p className="text-xs text-amber-600">{permissionMessage}</p> : null}
      {shown ? <PreviewPanel preview={shown} onClose={() => setPreview(null)} /> : null}
    </section>
  );
}

type ThumbnailState =
  { kind: 'loading' } | { kind: 'ready'; link: FileAccessLink } | { kind: 'error'; message: string };

function ImageThumbnailRow({
  file,
  title,
  onPreview,
}: {
  file: BusinessFile;
  title: string;
  onPreview: (file: BusinessFile) => void;
}) {
  const cached = peekFileAccessLink(file.documentId);
  const [state, setState] = useState<ThumbnailState>(
    cached ? { kind: 'ready', link: cached } : { kind: 'loading' },
  );
  const [broken, setBroken] = useState(false);
  const request = useRef(0);

  // Only the answer of the newest request is shown.
  const fetchLink = useCallback(
    (forceRefresh: boolean) => {
      const mine = ++request.current;
      loadFileAccessLink(file.documentId, { forceRefresh }).then(
        (link) => {
          if (request.current === mine) setState({ kind: 'ready', link });
        },
        (error: unknown) => {
          if (request.current === mine)
            setState({ kind: 'error', message: failure(error, '无法加载图片缩略图') });
        },
      );
    },
    [file.documentId],
  );
  const retry = () => {
    setState({ kind: 'loading' });
    setBroken(false);
    fetchLink(true);
  };
  useEffect(() => {
    if (!peekFileAccessLink(file.documentId)) fetchLink(false);
    return () => {
      request.current += 1;
    };
  }, [file.documentId, fetchLink]);

  const dimensions = file.width && file.height ? `${file.width} × ${file.height} · ` : '';
  const status =
    broken || state.kind === 'error'
      ? '图片加载失败'
      : state.kind === 'ready'
        ? '图片已就绪'
        : '正在加载图片';
  return (
    <div data-slot="image-thumbnail-row" className="flex items-center gap-3">
      <button
        type="button"
        className="size-16 shrink-0 overflow-hidden rounded border bg-muted"
        aria-label={`查看${title} ${file.fileNo ?? ''} 原图`}
        onClick={() => onPreview(file)}
      >
        {state.kind === 'ready' && !broken ? (
          <img
            src={state.link.url}
            alt={`${file.fileNo ?? ''} 缩略图`}
            referrerPolicy="no-referrer"
            className="size-full object-cover"
            onError={() => {
              forgetFileAccessLink(file.documentId);
              setBroken(true);
            }}
          />
        ) : state.kind === 'loading' ? (
          <span className="sr-only">{`正在加载${title} ${file.fileNo ?? ''}缩略图`}</span>
        ) : (
          <span
            className="text-xs text-destructive"
            title={state.kind === 'error' ? state.message : undefined}
          >
            {broken ? '图片内容加载失败' : '缩略图加载失败'}
          </span>
        )}
      </button>
      <div className="grid gap-1 text-xs text-muted-foreground">
        <span>{status}</span>
        <span>{dimensions}点击缩略图查看原图</span>
      </div>
      <div className="ml-auto flex gap-1">
        <Button size="sm" variant="outline" onPress={() => onPreview(file)}>
          查看
        </Button>
        {broken || state.kind === 'error' ? (
          <Button size="sm" variant="ghost" onPress={retry}>
            重试
          </Button>
        ) : null}
      </div>
    </div>
  );
}

function PreviewPanel({ preview, onClose }: { preview: Preview; onClose: () => void }) {
  const { file, link } = preview;
  return (
    <div data-slot="file-preview" className="grid gap-2 rounded-md border bg-muted/40 p-3">
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <span className="font-medium">正在查看：{file.fileNo}</span>
        <span className="text-muted-foreground">地址约 {link.expiresInSeconds} 秒后失效</span>
        <Button size="sm" variant="ghost" className="ml-auto" onPress={onClose}>
          关闭预览
        </Button>
      </div>
      {file.mediaType === 'IMAGE' ? (
        <img
          src={link.url}
          alt={`${file.fileNo ?? ''} 原图`}
          referrerPolicy="no-referrer"
          className="max-h-96 rounded"
        />
      ) : file.mediaType === 'VIDEO' ? (
        <video
          src={link.url}
          controls
          preload="metadata"
          className="max-h-96 w-full rounded"
          aria-label={`${file.fileNo ?? ''} 视频`}
        />
      ) : file.mediaType === 'AUDIO' ? (
        <audio src={link.url} controls aria-label={`${file.fileNo ?? ''} 音频`} />
      ) : (
        <p className="text-sm">
          该凭证需要在独立窗口中查看。
          <a
            href={link.url}
            target="_blank"
            rel="noopener noreferrer"
            className="ml-2 text-primary underline"
            onClick={(event) => {
              // In the shell the system browser opens it; a plain browser opens a new window.
              event.preventDefault();
              openUrl(link.url).catch(() => window.open(link.url, '_blank', 'noopener,noreferrer'));
            }}
          >
            打开文件
          </a>
        </p>
      )}
    </div>
  );
}
