import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { json, startScriptedServer, type ScriptedServer } from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import type { MaterialAsset } from './materials-api';
import { MaterialLibraryPage } from './MaterialLibraryPage';

let server: ScriptedServer;
let stop: () => void;

const text: MaterialAsset = {
  documentId: 'a1',
  assetNo: 'MA00000001',
  title: '说明文本',
  description: null,
  originalFilename: 'readme.txt',
  extension: 'txt',
  kind: 'TEXT',
  mimeType: 'text/plain',
  sizeBytes: '120',
  width: null,
  height: null,
  durationSeconds: null,
  codec: null,
  sha256: 'ab'.repeat(32),
  status: 'ACTIVE',
  isPublic: false,
  publicUrl: null,
  publishedAt: null,
  referenceCount: 0,
  folder: null,
  tags: [],
  createdBy: { name: '管理员' },
  createdAt: '2025-12-01T00:00:00.000Z',
  updatedAt: '2025-12-01T00:00:00.000Z',
  archivedAt: null,
  version: 1,
};

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1, roles: [] } });
  server.handle((request) => {
    const path = request.url.pathname;
    if (path.includes('business-semantics')) return json({ data: { dictionaries: [] } });
    if (path.endsWith('/material-folders')) return json({ data: [] });
    if (path.endsWith('/material-tags')) return json({ data: [] });
    if (path.endsWith('/access-url'))
      return json({
        data: {
          url: 'http://127.0.0.1:10337/esports/v1/files/f1/content',
          expiresInSeconds: 300,
          variant: 'original',
        },
      });
    return json({ data: [text], meta: { pagination: { page: 1, pageSize: 16, pageCount: 1, total: 1 } } });
  });
});
afterEach(() => {
  stop();
  resetPermissions();
});

async function show() {
  await act(async () => {
    render(
      <QueryClientProvider client={createAdminQueryClient()}>
        <BusinessSemanticsProvider>
          <MaterialLibraryPage />
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
  await screen.findByRole('article', { name: '说明文本' });
}

const assetReads = () =>
  server.requests.filter((request) => request.url.pathname.endsWith('/material-assets'));

describe('material library page', () => {
  it('asks the server for the uncategorised assets only under "未分类素材"', async () => {
    setPermissions(['material-library.read']);
    await show();
    expect(assetReads()[0]?.url.searchParams.has('folderId')).toBe(false);
    await userEvent.click(screen.getByRole('button', { name: '未分类素材' }));
    await screen.findByText('目录: 未分类');
    expect(assetReads().at(-1)?.url.searchParams.get('folderId')).toBe('ROOT');
  });

  it('previews a private text file in a frame that runs no script, from a link fetched on opening', async () => {
    setPermissions(['material-library.read']);
    await show();
    const card = screen.getByRole('article', { name: '说明文本' });
    await userEvent.click(within(card).getByRole('button', { name: '安全预览' }));
    const frame = await screen.findByTitle('说明文本');
    expect(frame.tagName).toBe('IFRAME');
    expect(frame.getAttribute('sandbox')).toBe('');
    expect(frame.getAttribute('src')).toContain('/files/f1/content');
    expect(screen.getByText(/有效期 300 秒/)).toBeInTheDocument();
  });

  it('offers no upload or folder commands without the manage permission', async () => {
    setPermissions(['material-library.read']);
    await show();
    expect(screen.queryByRole('button', { name: '上传素材' })).toBeNull();
    expect(screen.queryByRole('button', { name: '新建文件夹' })).toBeNull();
    expect(screen.queryByRole('button', { name: '说明文本 更多操作' })).toBeNull();
  });
});
