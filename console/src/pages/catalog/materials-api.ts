// The material library's calls, its query keys, and the upload that posts a file straight to
// the object store and then waits for the server's validation.
import { adminRequest, ApiError, newIdempotencyKey, uploadMaterialDirect } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import { normalizePagedResult, type PagedEnvelope, type PagedResult } from '@/lib/list-page';

export type MaterialKind = 'IMAGE' | 'VIDEO' | 'AUDIO' | 'PDF' | 'TEXT' | 'UNKNOWN';
export type MaterialStatus = 'ACTIVE' | 'ARCHIVED';

export interface MaterialTag {
  documentId: string;
  name: string;
}

export interface MaterialAsset {
  documentId: string;
  assetNo: string;
  title: string;
  description: string | null;
  originalFilename: string;
  extension: string;
  kind: MaterialKind;
  mimeType: string;
  sizeBytes: string | number;
  width: number | null;
  height: number | null;
  durationSeconds: number | null;
  codec: string | null;
  sha256: string;
  status: MaterialStatus;
  isPublic: boolean;
  publicUrl: string | null;
  publishedAt: string | null;
  referenceCount: number;
  folder: { documentId: string; path: string; name?: string } | null;
  tags: MaterialTag[];
  createdBy: { name: string } | null;
  createdAt: string;
  updatedAt: string;
  archivedAt: string | null;
  version: number;
}

export interface MaterialFolder {
  documentId: string;
  name: string;
  parentId: string | null;
  path: string;
  sortOrder: number;
  version: number;
  children: MaterialFolder[];
}

export interface UploadSlot {
  uploadId: string;
  url: string;
  fields: Record<string, string>;
}

export interface UploadStatus {
  status: string;
  materialAsset?: MaterialAsset | null;
  failure?: { code?: string; message?: string } | null;
}

export interface AccessLink {
  url: string;
  expiresInSeconds: number;
  variant: string;
}

export interface AssetListQuery {
  folderId?: string;
  kind?: MaterialKind;
  page: number;
  pageSize: number;
  query?: string;
  status?: MaterialStatus;
  tags?: string;
}

export interface AssetChange {
  title?: string;
  description?: string | null;
  folderId?: string | null;
  tags?: string[];
  isPublic?: boolean;
  expectedVersion: number;
}

export interface FolderInput {
  name: string;
  parentId: string | null;
  sortOrder: number;
}

export const materialKeys = {
  assets: ['material-assets'] as const,
  folders: ['material-folders'] as const,
  tags: ['material-tags'] as const,
};

const segment = encodeURIComponent;
const assetPath = (assetId: string) => `/esports/v1/material-assets/${segment(assetId)}`;
const uploadPath = (uploadId: string) => `/esports/v1/material-assets/uploads/${segment(uploadId)}`;

async function read<T>(path: string, operationId: string, query?: object, signal?: AbortSignal) {
  const envelope = await adminRequest<ApiEnvelope<T>>(path, {
    encryption: 'auto',
    operationId,
    query: query as Record<string, string | number | undefined>,
    signal,
  });
  return envelope?.data;
}

async function command<T>(method: string, path: string, operationId: string, body?: unknown): Promise<T> {
  const envelope = await adminRequest<ApiEnvelope<T>>(path, {
    method,
    encryption: 'auto',
    operationId,
    body,
    idempotencyKey: newIdempotencyKey(),
  });
  return envelope?.data;
}

export const materialLibrary = {
  async listAssets(query: AssetListQuery, signal?: AbortSignal): Promise<PagedResult<MaterialAsset>> {
    const envelope = await adminRequest<PagedEnvelope<MaterialAsset>>('/esports/v1/material-assets', {
      encryption: 'auto',
      operationId: operationIds.materialAssetsList,
      query: query as unknown as Record<string, string | number | undefined>,
      signal,
    });
    return normalizePagedResult(envelope);
  },
  updateAsset(assetId: string, change: AssetChange) {
    return command<MaterialAsset>('PATCH', assetPath(assetId), operationIds.materialAssetsUpdate, change);
  },
  archive(assetId: string, expectedVersion: number) {
    return command<MaterialAsset>(
      'POST',
      `${assetPath(assetId)}/archive`,
      operationIds.materialAssetsArchive,
      {
        expectedVersion,
      },
    );
  },
  restore(assetId: string, expectedVersion: number) {
    return command<MaterialAsset>(
      'POST',
      `${assetPath(assetId)}/restore`,
      operationIds.materialAssetsRestore,
      {
        expectedVersion,
      },
    );
  },
  accessLink(assetId: string, signal?: AbortSignal) {
    return read<AccessLink>(
      `${assetPath(assetId)}/access-url`,
      operationIds.materialAssetsGetAccessUrl,
      { variant: 'original' },
      signal,
    );
  },
  async folders(signal?: AbortSignal): Promise<MaterialFolder[]> {
    return (
      (await read<MaterialFolder[]>(
        '/esports/v1/material-folders',
        operationIds.materialFoldersList,
        undefined,
        signal,
      )) ?? []
    );
  },
  createFolder(input: FolderInput) {
    return command<MaterialFolder>(
      'POST',
      '/esports/v1/material-folders',
      operationIds.materialFoldersCreate,
      input,
    );
  },
  updateFolder(folderId: string, input: FolderInput & { expectedVersion: number }) {
    return command<MaterialFolder>(
      'PATCH',
      `/esports/v1/material-folders/${segment(folderId)}`,
      operationIds.materialFoldersUpdate,
      input,
    );
  },
  deleteFolder(folderId: string) {
    return command<null>(
      'DELETE',
      `/esports/v1/material-folders/${segment(folderId)}`,
      operationIds.materialFoldersDelete,
    );
  },
  async tags(signal?: AbortSignal): Promise<MaterialTag[]> {
    return (
      (await read<MaterialTag[]>(
        '/esports/v1/material-tags',
        operationIds.materialTagsList,
        { limit: 50 },
        signal,
      )) ?? []
    );
  },
  createUpload(body: unknown) {
    return command<UploadSlot>(
      'POST',
      '/esports/v1/material-assets/uploads',
      operationIds.materialUploadsCreate,
      body,
    );
  },
  completeUpload(uploadId: string) {
    return command<unknown>('POST', `${uploadPath(uploadId)}/complete`, operationIds.materialUploadsComplete);
  },
  uploadStatus(uploadId: string) {
    return read<UploadStatus>(uploadPath(uploadId), operationIds.materialUploadsGet);
  },
};

/** The ten accepted types and the extensions that stand for them when the browser gives none. */
export const materialMimeByExtension: Readonly<Record<string, string>> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  webp: 'image/webp',
  mp4: 'video/mp4',
  mov: 'video/quicktime',
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  wav: 'audio/wav',
  pdf: 'application/pdf',
  txt: 'text/plain',
};
export const acceptedMaterialMimeTypes = [...new Set(Object.values(materialMimeByExtension))];

/** The file's own type, else its extension's; undefined when neither is one of the ten. */
export function declaredMimeType(file: { name: string; type: string }): string | undefined {
  const own = file.type.trim().toLowerCase();
  const dot = file.name.lastIndexOf('.');
  const byExtension = dot >= 0 ? materialMimeByExtension[file.name.slice(dot + 1).toLowerCase()] : undefined;
  const type = own || byExtension || '';
  return acceptedMaterialMimeTypes.includes(type) ? type : undefined;
}

export interface MaterialUploadInput {
  file: File;
  title: string;
  description: string;
  folderId: string | null;
  tags: string[];
}

/** What the upload talks to; the page uses the real calls, tests a script. */
export interface UploadPorts {
  createUpload: (body: unknown) => Promise<UploadSlot>;
  direct: (url: string, fields: Record<string, string>, file: File) => Promise<void>;
  complete: (uploadId: string) => Promise<unknown>;
  status: (uploadId: string) => Promise<UploadStatus>;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
}

export const UPLOAD_POLL_MS = 1_500;
export const UPLOAD_DEADLINE_MS = 180_000;

const realPorts: UploadPorts = {
  createUpload: (body) => materialLibrary.createUpload(body),
  direct: (url, fields, file) => uploadMaterialDirect(url, fields, file),
  complete: (uploadId) => materialLibrary.completeUpload(uploadId),
  status: (uploadId) => materialLibrary.uploadStatus(uploadId),
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

/** Slot, direct post, complete, then the status read at once and every 1.5 s for 180 s. */
export async function uploadMaterialAsset(
  input: MaterialUploadInput,
  ports: UploadPorts = realPorts,
): Promise<MaterialAsset> {
  const mime = declaredMimeType(input.file);
  if (!mime)
    throw new ApiError({
      status: 422,
      code: 'MATERIAL_MIME_NOT_ALLOWED',
      message: '该文件格式不在素材中心允许范围内',
    });
  const title = input.title.trim() || input.file.name;
  const description = input.description.trim();
  const slot = await ports.createUpload({
    originalFilename: input.file.name,
    declaredMimeType: mime,
    sizeBytes: String(input.file.size),
    title,
    ...(description ? { description } : {}),
    folderId: input.folderId ?? null,
    tags: input.tags,
  });
  await ports.direct(slot.url, slot.fields, input.file);
  await ports.complete(slot.uploadId);
  const deadline = ports.now() + UPLOAD_DEADLINE_MS;
  while (ports.now() < deadline) {
    const status = await ports.status(slot.uploadId);
    if (status.status === 'COMPLETED' && status.materialAsset) return status.materialAsset;
    if (status.status === 'FAILED' || status.status === 'EXPIRED') {
      throw new ApiError({
        status: 422,
        code: status.failure?.code || 'MATERIAL_UPLOAD_FAILED',
        message: status.failure?.message || '素材校验失败',
      });
    }
    await ports.sleep(UPLOAD_POLL_MS);
  }
  throw new ApiError({
    status: 0,
    code: 'MATERIAL_VALIDATION_TIMEOUT',
    message: '素材仍在校验中，请稍后刷新列表查看结果',
  });
}
