import { describe, expect, it, vi } from 'vitest';
import { uploadMaterialDirect } from '@/api/client';
import {
  uploadMaterialAsset,
  type MaterialAsset,
  type UploadPorts,
  type UploadStatus,
} from './materials-api';

const asset = { documentId: 'a1', title: 't', version: 1 } as MaterialAsset;

/** Ports on a scripted clock: each sleep moves the clock on by its wait. */
function script(statuses: UploadStatus[], overrides: Partial<UploadPorts> = {}) {
  let clock = 1_000;
  const calls: string[] = [];
  const ports: UploadPorts = {
    createUpload: vi.fn(async (body: unknown) => {
      calls.push(`create ${JSON.stringify(body)}`);
      return { uploadId: 'u1', url: 'http://127.0.0.1:10339/uploads', fields: { signature: 's' } };
    }),
    direct: vi.fn(async () => {
      calls.push('direct');
    }),
    complete: vi.fn(async () => {
      calls.push('complete');
    }),
    status: vi.fn(async () => {
      calls.push(`status@${clock}`);
      return statuses.length > 1 ? statuses.shift()! : statuses[0]!;
    }),
    now: () => clock,
    sleep: vi.fn(async (ms: number) => {
      clock += ms;
    }),
    ...overrides,
  };
  return { ports, calls };
}

const file = (name: string, type = '', size = 3) => new File(['x'.repeat(size)], name, { type });
const input = (f: File) => ({ file: f, title: ' ', description: '', folderId: null, tags: [] });

describe('uploadMaterialAsset', () => {
  it('declares a MOV without a browser type as QuickTime and polls at once, then every 1.5 s', async () => {
    const { ports, calls } = script([
      { status: 'VALIDATING' },
      { status: 'VALIDATING' },
      { status: 'COMPLETED', materialAsset: asset },
    ]);
    await expect(uploadMaterialAsset(input(file('CLIP.MOV')), ports)).resolves.toBe(asset);
    expect(JSON.parse(calls[0]!.slice(7))).toEqual({
      originalFilename: 'CLIP.MOV',
      declaredMimeType: 'video/quicktime',
      sizeBytes: '3',
      title: 'CLIP.MOV',
      folderId: null,
      tags: [],
    });
    expect(calls.slice(1)).toEqual(['direct', 'complete', 'status@1000', 'status@2500', 'status@4000']);
  });

  it('refuses a docx before any request', async () => {
    const { ports, calls } = script([{ status: 'COMPLETED', materialAsset: asset }]);
    const failure = uploadMaterialAsset(input(file('plan.docx', '')), ports);
    await expect(failure).rejects.toMatchObject({ status: 422, code: 'MATERIAL_MIME_NOT_ALLOWED' });
    expect(calls).toEqual([]);
  });

  it('reports FAILED without details with the defaults', async () => {
    const { ports } = script([{ status: 'FAILED' }]);
    await expect(uploadMaterialAsset(input(file('a.png', 'image/png')), ports)).rejects.toMatchObject({
      status: 422,
      code: 'MATERIAL_UPLOAD_FAILED',
      message: '素材校验失败',
    });
  });

  it('gives up after 180 s on the local clock without cancelling', async () => {
    const { ports, calls } = script([{ status: 'VALIDATING' }]);
    await expect(uploadMaterialAsset(input(file('a.png', 'image/png')), ports)).rejects.toMatchObject({
      status: 0,
      code: 'MATERIAL_VALIDATION_TIMEOUT',
      message: '素材仍在校验中，请稍后刷新列表查看结果',
    });
    const reads = calls.filter((call) => call.startsWith('status'));
    expect(reads).toHaveLength(120);
    expect(reads.at(-1)).toBe('status@179500');
  });
});

describe('uploadMaterialAsset against the store', () => {
  it.each<[string, string, (() => Promise<Response>) | undefined, object]>([
    ['a slot URL that is not http', 'ftp://127.0.0.1/uploads', undefined, { message: '素材上传地址无效' }],
    [
      'a store that answers 403',
      'http://127.0.0.1:10339/uploads',
      () => Promise.resolve(new Response('{}', { status: 403 })),
      { status: 403, message: '素材直传失败，请重试' },
    ],
  ])('stops before completing on %s', async (_, url, reply, expected) => {
    const fetch = vi.fn(reply ?? (() => Promise.resolve(new Response(null, { status: 204 }))));
    vi.stubGlobal('fetch', fetch);
    const { ports, calls } = script([{ status: 'COMPLETED', materialAsset: asset }], {
      createUpload: async () => ({ uploadId: 'u1', url, fields: {} }),
      direct: uploadMaterialDirect,
    });
    await expect(uploadMaterialAsset(input(file('a.png', 'image/png')), ports)).rejects.toMatchObject(
      expected,
    );
    expect(calls).toEqual([]);
    if (!reply) expect(fetch).not.toHaveBeenCalled();
    vi.unstubAllGlobals();
  });
});
