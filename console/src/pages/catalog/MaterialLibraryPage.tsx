// "素材中心": the catalogue's shared media in nested folders, uploaded straight from the browser
// engine to the object store and validated by the server before they are listed.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { keepPreviousData, useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import {
  Eye,
  FileAudio,
  FileText,
  FileVideo,
  FolderPlus,
  Folder as FolderIcon,
  ImageIcon,
  LayoutGrid,
  List,
  Pencil,
  RefreshCw,
  Trash2,
  Upload,
  X,
} from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { CopyButton } from '@/components/ui/copy-button';
import {
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '@/components/ui/dialog';
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { PageHeader } from '@/components/ui/page-header';
import {
  Sheet,
  SheetBody,
  SheetContent,
  SheetDescription,
  SheetHeader,
  SheetTitle,
} from '@/components/ui/sheet';
import { Skeleton } from '@/components/ui/skeleton';
import { Switch } from '@/components/ui/switch';
import { Textarea } from '@/components/ui/textarea';
import { TreeSelect } from '@/components/ui/tree-select';
import { dictionaryLabel } from '@/dictionaries/dictionary-api';
import { useDictionary } from '@/dictionaries/business-semantics';
import { useClampPage } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import { ActionMenu, errorMessage, SearchBox, Spinner } from './catalog-parts';
import {
  acceptedMaterialMimeTypes,
  materialKeys,
  materialLibrary,
  uploadMaterialAsset,
  type AccessLink,
  type MaterialAsset,
  type MaterialFolder,
  type MaterialKind,
} from './materials-api';
import {
  assetFolderOptions,
  assetListQuery,
  defaultFilters,
  filtersChanged,
  flattenFolders,
  folderIndent,
  formatMaterialDuration,
  formatMaterialSize,
  formatMaterialTime,
  MATERIAL_KINDS,
  pageSizeFor,
  parentOptions,
  parseFolderWeight,
  parseTagsText,
  specLabel,
  tagsText,
  type MaterialFilters,
  type ViewMode,
} from './materials-model';

const NO_MANAGE = '当前账号没有素材管理权限';

interface MetaForm {
  title: string;
  description: string;
  folderId: string;
  isPublic: boolean;
  tags: string;
}
const emptyMeta: MetaForm = { title: '', description: '', folderId: 'ROOT', isPublic: false, tags: '' };

type PageDialog =
  | { kind: 'none' }
  | { kind: 'upload' }
  | { kind: 'edit'; asset: MaterialAsset }
  | { kind: 'folder-create' }
  | { kind: 'folder-edit'; folder: MaterialFolder }
  | { kind: 'folder-delete'; folder: MaterialFolder };

interface Preview {
  asset: MaterialAsset;
  link: AccessLink | null; // null while it is fetched
  isPublic: boolean;
}

function KindIcon({ kind, className }: { kind: MaterialKind; className?: string }) {
  const Icon =
    kind === 'IMAGE' ? ImageIcon : kind === 'VIDEO' ? FileVideo : kind === 'AUDIO' ? FileAudio : FileText;
  return <Icon className={className} aria-hidden />;
}

export function MaterialLibraryPage() {
  const permissions = usePermissions();
  const canManage = permissions.has('material-library.manage');
  const queryClient = useQueryClient();
  const kinds = useDictionary('MATERIAL_KIND');
  const statuses = useDictionary('MATERIAL_ASSET_STATUS');
  const variants = useDictionary('MATERIAL_ACCESS_VARIANT');
  const [view, setView] = useState<ViewMode>('grid');
  const [filters, setFilters] = useState<MaterialFilters>(defaultFilters);
  const [typedSearch, setTypedSearch] = useState('');
  const [page, setPage] = useState(1);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [dialog, setDialogState] = useState<PageDialog>({ kind: 'none' });
  // Each opening mounts its dialog afresh, so the form starts from the values of that moment.
  const [opened, setOpened] = useState(0);
  const setDialog = (next: PageDialog) => {
    if (next.kind !== 'none') setOpened((count) => count + 1);
    setDialogState(next);
  };
  const [preview, setPreview] = useState<Preview | null>(null);

  const pageSize = pageSizeFor(view);
  const assets = useQuery({
    queryKey: [
      ...materialKeys.assets,
      filters.folder,
      filters.tag,
      filters.kind,
      filters.status,
      filters.search,
      page,
      pageSize,
    ],
    queryFn: ({ signal }) => materialLibrary.listAssets(assetListQuery(filters, page, view), signal),
    placeholderData: keepPreviousData,
    meta: { suppressGlobalError: true },
  });
  const folders = useQuery({
    queryKey: materialKeys.folders,
    queryFn: ({ signal }) => materialLibrary.folders(signal),
    meta: { suppressGlobalError: true },
  });
  const tags = useQuery({
    queryKey: materialKeys.tags,
    queryFn: ({ signal }) => materialLibrary.tags(signal),
    meta: { suppressGlobalError: true },
  });
  useClampPage(assets.data?.pageCount, page, setPage);

  // The first failing query (assets, folders, tags) takes the place of every toast on screen.
  const firstError = assets.error ?? folders.error ?? tags.error;
  useEffect(() => {
    if (firstError) messageBus.error(errorMessage(firstError, '素材数据加载失败'), { strategy: 'replace' });
  }, [firstError]);

  const flat = useMemo(() => flattenFolders(folders.data ?? []), [folders.data]);
  const rows = assets.data?.items ?? [];
  const selected = rows.find((asset) => asset.documentId === selectedId) ?? null;
  const chosenFolder = flat.find(({ folder }) => folder.documentId === filters.folder)?.folder;

  const applyFilters = (patch: Partial<MaterialFilters>) => {
    setFilters((current) => ({ ...current, ...patch }));
    setPage(1);
  };
  const invalidate = () => {
    for (const key of [materialKeys.assets, materialKeys.folders, materialKeys.tags])
      void queryClient.invalidateQueries({ queryKey: key });
  };
  const guard = () => {
    if (canManage) return true;
    messageBus.error(NO_MANAGE);
    return false;
  };
  const meta = { suppressGlobalError: true };

  const upload = useMutation({
    meta,
    mutationFn: async ({ file, form }: { file: File; form: MetaForm }) => {
      const asset = await uploadMaterialAsset({
        file,
        title: form.title,
        description: form.description,
        folderId: form.folderId === 'ROOT' ? null : form.folderId,
        tags: parseTagsText(form.tags),
      });
      if (!form.isPublic) return { asset, published: false, publishFailed: false };
      try {
        const published = await materialLibrary.updateAsset(asset.documentId, {
          isPublic: true,
          expectedVersion: asset.version,
        });
        return { asset: published, published: true, publishFailed: false };
      } catch {
        return { asset, published: false, publishFailed: true };
      }
    },
    onSuccess: ({ asset, published, publishFailed }) => {
      if (publishFailed)
        messageBus.warning('素材已上传，但公开访问设置失败；当前仍为私有，可在详情或编辑中重试');
      else messageBus.success(published ? '素材已上传并公开' : '素材已直传并完成后台格式与内容校验');
      setDialog({ kind: 'none' });
      setSelectedId(asset.documentId);
      invalidate();
    },
    onError: (error) => messageBus.error(errorMessage(error, '素材上传失败')),
  });
  const save = useMutation({
    meta,
    mutationFn: ({ asset, form }: { asset: MaterialAsset; form: MetaForm }) =>
      materialLibrary.updateAsset(asset.documentId, {
        description: form.description.trim() || null,
        expectedVersion: asset.version,
        folderId: form.folderId === 'ROOT' ? null : form.folderId,
        isPublic: form.isPublic,
        tags: parseTagsText(form.tags),
        title: form.title.trim(),
      }),
    onSuccess: () => {
      messageBus.success('素材元数据已更新');
      setDialog({ kind: 'none' });
      invalidate();
    },
    onError: (error) => messageBus.error(errorMessage(error, '素材元数据保存失败')),
  });
  const toggleStatus = useMutation({
    meta,
    mutationFn: (asset: MaterialAsset) =>
      asset.status === 'ACTIVE'
        ? materialLibrary.archive(asset.documentId, asset.version)
        : materialLibrary.restore(asset.documentId, asset.version),
    onSuccess: (asset) => {
      messageBus.success(
        asset.status === 'ARCHIVED' ? '素材已归档，30 天内可恢复，过期后由后台清理' : '素材已恢复为可用状态',
      );
      invalidate();
    },
    onError: (error) => messageBus.error(errorMessage(error, '状态更新失败')),
  });
  const togglePublic = useMutation({
    meta,
    mutationFn: (asset: MaterialAsset) =>
      materialLibrary.updateAsset(asset.documentId, {
        isPublic: !asset.isPublic,
        expectedVersion: asset.version,
      }),
    onSuccess: (asset) => {
      messageBus.success(asset.isPublic ? '素材已公开，任何人无需登录即可访问' : '素材已取消公开');
      invalidate();
    },
    onError: (error) => messageBus.error(errorMessage(error, '公开访问状态更新失败')),
  });
  const folderCommand = useMutation({
    meta,
    mutationFn: async (
      command:
        | { kind: 'create'; name: string; parentId: string | null; sortOrder: number }
        | { kind: 'edit'; folder: MaterialFolder; name: string; parentId: string | null; sortOrder: number }
        | { kind: 'delete'; folder: MaterialFolder },
    ) => {
      if (command.kind === 'delete') await materialLibrary.deleteFolder(command.folder.documentId);
      else if (command.kind === 'edit')
        await materialLibrary.updateFolder(command.folder.documentId, {
          expectedVersion: command.folder.version,
          name: command.name,
          parentId: command.parentId,
          sortOrder: command.sortOrder,
        });
      else await materialLibrary.createFolder(command);
      return command.kind;
    },
    onSuccess: (kind) => {
      messageBus.success(kind === 'delete' ? '空文件夹已删除' : '文件夹已保存');
      setDialog({ kind: 'none' });
      applyFilters({ folder: 'ALL' });
      invalidate();
    },
    onError: (error) => messageBus.error(errorMessage(error, '文件夹操作失败')),
  });
  const busy =
    upload.isPending ||
    save.isPending ||
    toggleStatus.isPending ||
    togglePublic.isPending ||
    folderCommand.isPending;

  const openPreview = async (asset: MaterialAsset) => {
    if (asset.isPublic && asset.publicUrl) {
      setPreview({
        asset,
        isPublic: true,
        link: { url: asset.publicUrl, expiresInSeconds: 0, variant: 'original' },
      });
      return;
    }
    setPreview({ asset, isPublic: false, link: null });
    try {
      const link = await materialLibrary.accessLink(asset.documentId);
      setPreview((current) =>
        current?.asset.documentId === asset.documentId ? { ...current, link } : current,
      );
    } catch (error) {
      setPreview(null);
      messageBus.error(errorMessage(error, '无法获取素材临时签名访问地址'));
    }
  };
  const openEdit = (asset: MaterialAsset) => guard() && setDialog({ kind: 'edit', asset });
  const runStatus = (asset: MaterialAsset) => guard() && toggleStatus.mutate(asset);
  const assetAction = (asset: MaterialAsset, action: string) => {
    if (action === 'preview') void openPreview(asset);
    else if (action === 'edit') openEdit(asset);
    else if (action === 'status') runStatus(asset);
  };
  const select = (asset: MaterialAsset) =>
    setSelectedId((current) => (current === asset.documentId ? null : asset.documentId));

  const kindLabel = (kind: string) => dictionaryLabel(kinds, kind);
  const statusLabel = (status: string) => dictionaryLabel(statuses, status);
  const folderDialogGuard = (open: () => void) => {
    if (!guard()) return;
    if (!chosenFolder) {
      messageBus.warning('请先在左侧选择一个具体的自建文件夹');
      return;
    }
    open();
  };

  return (
    <section aria-label="素材中心" className="flex flex-col gap-5 p-6">
      <PageHeader
        title="素材中心"
        description="图片、视频、音频、PDF 与文本素材统一管理；客户端直传私有对象存储，后台校验后入库，可按需发布稳定公开地址。"
        actions={
          <>
            {canManage ? (
              <Button onPress={() => guard() && setDialog({ kind: 'upload' })}>
                <Upload data-icon="inline-start" />
                上传素材
              </Button>
            ) : null}
            <Button variant="outline" isDisabled={assets.isFetching} onPress={invalidate}>
              <RefreshCw data-icon="inline-start" className={cn(assets.isFetching && 'animate-spin')} />
              刷新数据
            </Button>
          </>
        }
      />
      <div className="grid gap-5 lg:grid-cols-[240px_minmax(0,1fr)]">
        <aside aria-label="素材目录" className="flex flex-col gap-4 rounded-xl border p-3 text-sm">
          <div className="flex items-center justify-between">
            <h2 className="font-medium">素材目录</h2>
            {canManage ? (
              <div className="flex gap-1">
                <Button
                  size="icon-xs"
                  variant="ghost"
                  aria-label="新建文件夹"
                  onPress={() => guard() && setDialog({ kind: 'folder-create' })}
                >
                  <FolderPlus />
                </Button>
                <Button
                  size="icon-xs"
                  variant="ghost"
                  aria-label="编辑当前文件夹"
                  isDisabled={!chosenFolder}
                  onPress={() =>
                    folderDialogGuard(
                      () => chosenFolder && setDialog({ kind: 'folder-edit', folder: chosenFolder }),
                    )
                  }
                >
                  <Pencil />
                </Button>
                <Button
                  size="icon-xs"
                  variant="ghost"
                  aria-label="删除当前空文件夹"
                  isDisabled={!chosenFolder}
                  onPress={() =>
                    folderDialogGuard(
                      () => chosenFolder && setDialog({ kind: 'folder-delete', folder: chosenFolder }),
                    )
                  }
                >
                  <Trash2 />
                </Button>
              </div>
            ) : null}
          </div>
          <nav className="flex flex-col gap-0.5">
            <SideEntry active={filters.folder === 'ALL'} onPress={() => applyFilters({ folder: 'ALL' })}>
              全部素材
            </SideEntry>
            <SideEntry active={filters.folder === 'ROOT'} onPress={() => applyFilters({ folder: 'ROOT' })}>
              未分类素材
            </SideEntry>
            <p className="mt-3 mb-1 px-2 text-xs text-muted-foreground">业务分类</p>
            {flat.map(({ folder, depth }) => (
              <SideEntry
                key={folder.documentId}
                active={filters.folder === folder.documentId}
                indent={folderIndent(depth)}
                onPress={() => applyFilters({ folder: folder.documentId })}
              >
                <FolderIcon className="size-3.5 shrink-0 text-muted-foreground" aria-hidden />
                <span className="truncate">{folder.name}</span>
              </SideEntry>
            ))}
          </nav>
          <div>
            <div className="mb-2 flex items-center justify-between">
              <p className="text-xs text-muted-foreground">素材标签</p>
              {filters.tag ? (
                <Button size="xs" variant="ghost" onPress={() => applyFilters({ tag: null })}>
                  清除
                </Button>
              ) : null}
            </div>
            <div className="flex flex-wrap gap-1.5">
              {(tags.data ?? []).map((tag) => (
                <button
                  key={tag.documentId}
                  type="button"
                  aria-pressed={filters.tag === tag.name}
                  className={cn(
                    'rounded-full border px-2 py-0.5 text-xs',
                    filters.tag === tag.name
                      ? 'border-primary bg-primary text-primary-foreground'
                      : 'hover:bg-muted',
                  )}
                  onClick={() => applyFilters({ tag: filters.tag === tag.name ? null : tag.name })}
                >
                  {tag.name}
                </button>
              ))}
            </div>
          </div>
        </aside>

        <div className="flex min-w-0 flex-col gap-4">
          <div className="flex flex-wrap items-center gap-3">
            <SearchBox
              label="搜索素材"
              placeholder="搜索标题、原文件名或编号..."
              value={typedSearch}
              onChange={setTypedSearch}
              onApply={(search) => applyFilters({ search })}
            />
            <Button onPress={() => applyFilters({ search: typedSearch.trim() })}>查询</Button>
            <TreeSelect
              aria-label="素材类型"
              className="w-36"
              options={[
                { value: 'ALL', label: '全部类型' },
                ...MATERIAL_KINDS.map((kind) => ({ value: kind, label: kindLabel(kind) })),
              ]}
              value={filters.kind}
              onValueChange={(value) => applyFilters({ kind: (value ?? 'ALL') as MaterialFilters['kind'] })}
            />
            <TreeSelect
              aria-label="素材状态"
              className="w-32"
              options={(['ACTIVE', 'ARCHIVED'] as const).map((status) => ({
                value: status,
                label: statusLabel(status),
              }))}
              value={filters.status}
              onValueChange={(value) =>
                applyFilters({ status: value === 'ARCHIVED' ? 'ARCHIVED' : 'ACTIVE' })
              }
            />
            {filtersChanged(filters) ? (
              <Button
                variant="outline"
                onPress={() => {
                  setTypedSearch('');
                  applyFilters(defaultFilters);
                }}
              >
                重置
              </Button>
            ) : null}
            <div className="ml-auto flex gap-1" role="group" aria-label="视图">
              <Button
                size="icon-sm"
                variant={view === 'grid' ? 'secondary' : 'ghost'}
                aria-label="网格视图"
                aria-pressed={view === 'grid'}
                onPress={() => {
                  setView('grid');
                  setPage(1);
                }}
              >
                <LayoutGrid />
              </Button>
              <Button
                size="icon-sm"
                variant={view === 'list' ? 'secondary' : 'ghost'}
                aria-label="列表视图"
                aria-pressed={view === 'list'}
                onPress={() => {
                  setView('list');
                  setPage(1);
                }}
              >
                <List />
              </Button>
            </div>
          </div>

          {assets.isPending ? (
            <div
              className="grid gap-4"
              style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(220px, 1fr))' }}
            >
              {Array.from({ length: 8 }, (_, i) => (
                <Skeleton key={i} className="h-56 rounded-xl" />
              ))}
            </div>
          ) : assets.isError && !assets.data ? (
            <div
              role="alert"
              className="flex min-h-40 items-center justify-center rounded-xl border p-6 text-sm"
            >
              素材列表暂不可用，请刷新重试
            </div>
          ) : rows.length === 0 ? (
            <div className="flex min-h-48 flex-col items-center justify-center gap-2 rounded-xl border border-dashed p-6 text-center">
              <p className="font-medium">没有找到匹配的素材</p>
              <p className="text-sm text-muted-foreground">
                当前目录下暂无符合筛选条件的素材。可点击“上传素材”直传并自动入库。
              </p>
              {canManage ? (
                <Button onPress={() => guard() && setDialog({ kind: 'upload' })}>立即上传</Button>
              ) : null}
            </div>
          ) : view === 'grid' ? (
            <div
              className="grid gap-4"
              style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(220px, 1fr))' }}
            >
              {rows.map((asset) => (
                <AssetCard
                  key={asset.documentId}
                  asset={asset}
                  selected={asset.documentId === selectedId}
                  canManage={canManage}
                  kindLabel={kindLabel(asset.kind)}
                  statusLabel={statusLabel(asset.status)}
                  onSelect={() => select(asset)}
                  onAction={(action) => assetAction(asset, action)}
                />
              ))}
            </div>
          ) : (
            <AssetTable
              rows={rows}
              selectedId={selectedId}
              canManage={canManage}
              kindLabel={kindLabel}
              statusLabel={statusLabel}
              onSelect={select}
              onAction={assetAction}
            />
          )}

          <footer className="flex flex-wrap items-center justify-between gap-3 border-t pt-3 text-sm text-muted-foreground">
            <span className="flex flex-wrap items-center gap-2">
              <span>
                共检索到 <strong className="text-foreground">{assets.data?.total ?? 0}</strong> 项素材
              </span>
              {filters.folder !== 'ALL' ? (
                <Badge variant="outline">
                  目录: {filters.folder === 'ROOT' ? '未分类' : (chosenFolder?.name ?? '')}
                </Badge>
              ) : null}
              {filters.tag ? <Badge variant="outline">标签: {filters.tag}</Badge> : null}
            </span>
            <span className="flex items-center gap-2">
              <Button
                variant="outline"
                size="sm"
                isDisabled={page <= 1 || assets.isFetching}
                onPress={() => setPage(page - 1)}
              >
                上一页
              </Button>
              <span className="tabular-nums">
                {page} / {Math.max(assets.data?.pageCount ?? 0, 1)}
              </span>
              <Button
                variant="outline"
                size="sm"
                isDisabled={page >= (assets.data?.pageCount ?? 0) || assets.isFetching}
                onPress={() => setPage(page + 1)}
              >
                下一页
              </Button>
            </span>
          </footer>
        </div>
      </div>

      <DetailPanel
        asset={selected}
        canManage={canManage}
        busy={busy}
        kindLabel={kindLabel}
        statusLabel={statusLabel}
        onClose={() => setSelectedId(null)}
        onPreview={(asset) => void openPreview(asset)}
        onEdit={openEdit}
        onTogglePublic={(asset) => guard() && togglePublic.mutate(asset)}
      />
      <UploadDialog
        key={`upload-${opened}`}
        open={dialog.kind === 'upload'}
        busy={busy}
        folderOptions={assetFolderOptions(flat)}
        onClose={() => setDialog({ kind: 'none' })}
        onSubmit={(file, form) => {
          if (!guard()) return;
          if (!file) return void messageBus.warning('请选择要上传的素材文件');
          if (!form.title.trim()) return void messageBus.warning('请填写素材标题');
          upload.mutate({ file, form });
        }}
      />
      <EditDialog
        key={dialog.kind === 'edit' ? `edit-${dialog.asset.documentId}-${opened}` : 'edit'}
        asset={dialog.kind === 'edit' ? dialog.asset : null}
        busy={busy}
        folderOptions={assetFolderOptions(flat)}
        onClose={() => setDialog({ kind: 'none' })}
        onSubmit={(asset, form) => {
          if (!guard()) return;
          if (!asset) return void messageBus.error('未指定要编辑的素材');
          if (!form.title.trim()) return void messageBus.warning('请填写素材标题');
          save.mutate({ asset, form });
        }}
      />
      <FolderDialog
        key={`folder-${dialog.kind}-${opened}`}
        dialog={dialog}
        busy={busy}
        flat={flat}
        chosen={chosenFolder ?? null}
        onClose={() => setDialog({ kind: 'none' })}
        onSubmit={(command) => guard() && folderCommand.mutate(command)}
      />
      <PreviewDialog
        preview={preview}
        variantLabel={dictionaryLabel(variants, 'original')}
        onClose={() => setPreview(null)}
      />
    </section>
  );
}

function SideEntry({
  active,
  indent,
  onPress,
  children,
}: {
  active: boolean;
  indent?: number;
  onPress: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-current={active ? 'true' : undefined}
      className={cn(
        'flex items-center gap-1.5 rounded-md py-1.5 pr-2 text-left',
        active ? 'bg-accent font-medium text-accent-foreground' : 'hover:bg-muted',
      )}
      style={{ paddingLeft: indent ?? 8 }}
      onClick={onPress}
    >
      {children}
    </button>
  );
}

function assetMenu(asset: MaterialAsset) {
  return [
    { id: 'preview', label: '安全预览', disabled: asset.status !== 'ACTIVE' },
    { id: 'edit', label: '编辑元数据' },
    asset.status === 'ACTIVE'
      ? { id: 'status', label: '归档素材', variant: 'destructive' as const }
      : { id: 'status', label: '恢复素材' },
  ];
}

function AssetCard({
  asset,
  selected,
  canManage,
  kindLabel,
  statusLabel,
  onSelect,
  onAction,
}: {
  asset: MaterialAsset;
  selected: boolean;
  canManage: boolean;
  kindLabel: string;
  statusLabel: string;
  onSelect: () => void;
  onAction: (action: string) => void;
}) {
  const archived = asset.status !== 'ACTIVE';
  return (
    <article
      aria-label={asset.title}
      data-selected={selected || undefined}
      className={cn(
        'flex cursor-pointer flex-col gap-2 rounded-xl border bg-card p-3 transition-colors hover:border-primary/50',
        selected && 'border-primary ring-2 ring-primary/30',
        archived && 'opacity-60',
      )}
      onClick={(event) => {
        if ((event.target as HTMLElement).closest('button, [role="menu"]')) return;
        onSelect();
      }}
    >
      <div className="flex h-28 items-center justify-center rounded-lg bg-muted">
        <KindIcon kind={asset.kind} className="size-10 text-muted-foreground" />
      </div>
      <div className="flex flex-wrap items-center gap-1.5">
        <Badge variant="secondary">{kindLabel}</Badge>
        {asset.isPublic ? <Badge variant="outline">公开</Badge> : null}
        {archived ? (
          <Badge variant="outline">{statusLabel}</Badge>
        ) : asset.referenceCount > 0 ? (
          <Badge variant="outline" title={`已被引用 ${asset.referenceCount} 处`}>
            {asset.referenceCount} 引用
          </Badge>
        ) : null}
        <span className="ml-auto text-xs text-muted-foreground">
          {specLabel(asset)} · {formatMaterialSize(asset.sizeBytes)}
        </span>
      </div>
      <p className="truncate font-medium">{asset.title}</p>
      <p className="truncate text-xs text-muted-foreground">{asset.originalFilename}</p>
      <div className="flex items-center justify-between">
        <Button size="sm" variant="outline" isDisabled={archived} onPress={() => onAction('preview')}>
          <Eye data-icon="inline-start" />
          安全预览
        </Button>
        {canManage ? (
          <ActionMenu label={`${asset.title} 更多操作`} items={assetMenu(asset)} onAction={onAction} />
        ) : null}
      </div>
    </article>
  );
}

function AssetTable({
  rows,
  selectedId,
  canManage,
  kindLabel,
  statusLabel,
  onSelect,
  onAction,
}: {
  rows: MaterialAsset[];
  selectedId: string | null;
  canManage: boolean;
  kindLabel: (kind: string) => string;
  statusLabel: (status: string) => string;
  onSelect: (asset: MaterialAsset) => void;
  onAction: (asset: MaterialAsset, action: string) => void;
}) {
  return (
    <div className="overflow-x-auto rounded-xl border">
      <table className="w-full text-sm">
        <thead className="bg-muted/50 text-left text-xs text-muted-foreground">
          <tr>
            {[
              '素材标题 / 原文件名',
              '类型',
              '大小 / 规格',
              '所属目录',
              '标签',
              '引用',
              '状态 / 访问',
              '操作',
            ].map((title) => (
              <th key={title} className="px-3 py-2 font-medium">
                {title}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((asset) => (
            <tr
              key={asset.documentId}
              aria-selected={asset.documentId === selectedId}
              className={cn(
                'cursor-pointer border-t hover:bg-muted/40',
                asset.documentId === selectedId && 'bg-accent/50',
              )}
              onClick={(event) => {
                if ((event.target as HTMLElement).closest('button')) return;
                onSelect(asset);
              }}
            >
              <td className="px-3 py-2">
                <p className="font-medium">{asset.title}</p>
                <p className="text-xs text-muted-foreground">{asset.originalFilename}</p>
              </td>
              <td className="px-3 py-2">{kindLabel(asset.kind)}</td>
              <td className="px-3 py-2">
                {formatMaterialSize(asset.sizeBytes)}
                <p className="text-xs text-muted-foreground">{specLabel(asset)}</p>
              </td>
              <td className="px-3 py-2">{asset.folder?.path ?? '未分类'}</td>
              <td className="px-3 py-2">{asset.tags.map((tag) => tag.name).join('、') || '--'}</td>
              <td className="px-3 py-2">{asset.referenceCount}</td>
              <td className="px-3 py-2">
                {statusLabel(asset.status)}
                <p className="text-xs text-muted-foreground">{asset.isPublic ? '公开' : '私有'}</p>
              </td>
              <td className="px-3 py-2">
                <span className="flex gap-1">
                  <Button
                    size="xs"
                    variant="outline"
                    isDisabled={asset.status !== 'ACTIVE'}
                    onPress={() => onAction(asset, 'preview')}
                  >
                    预览
                  </Button>
                  {canManage ? (
                    <>
                      <Button size="xs" variant="outline" onPress={() => onAction(asset, 'edit')}>
                        编辑
                      </Button>
                      <Button size="xs" variant="outline" onPress={() => onAction(asset, 'status')}>
                        {asset.status === 'ACTIVE' ? '归档' : '恢复'}
                      </Button>
                    </>
                  ) : null}
                </span>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function MetaRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="grid grid-cols-[7rem_minmax(0,1fr)] gap-2 py-1 text-sm">
      <dt className="text-muted-foreground">{label}</dt>
      <dd className="min-w-0 break-all">{children}</dd>
    </div>
  );
}

function FingerprintButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <Button
      size="xs"
      variant="outline"
      onPress={() => {
        void navigator.clipboard?.writeText(text).then(() => {
          setCopied(true);
          clearTimeout(timer.current);
          timer.current = setTimeout(() => setCopied(false), 2000);
        });
      }}
    >
      {copied ? '已复制' : '复制指纹'}
    </Button>
  );
}

function DetailPanel({
  asset,
  canManage,
  busy,
  kindLabel,
  statusLabel,
  onClose,
  onPreview,
  onEdit,
  onTogglePublic,
}: {
  asset: MaterialAsset | null;
  canManage: boolean;
  busy: boolean;
  kindLabel: (kind: string) => string;
  statusLabel: (status: string) => string;
  onClose: () => void;
  onPreview: (asset: MaterialAsset) => void;
  onEdit: (asset: MaterialAsset) => void;
  onTogglePublic: (asset: MaterialAsset) => void;
}) {
  return (
    <Sheet open={asset !== null} onOpenChange={(open) => !open && onClose()}>
      <SheetContent
        side="right"
        panelClassName="w-full sm:max-w-md"
        aria-label="素材详情与规格"
        showCloseButton={false}
      >
        {asset ? (
          <>
            <SheetHeader>
              <span className="flex items-center justify-between gap-2">
                <SheetTitle>素材详情与规格</SheetTitle>
                <Button size="icon-sm" variant="ghost" aria-label="关闭详情面板" onPress={onClose}>
                  <X />
                </Button>
              </span>
              <SheetDescription>
                {asset.title} · {kindLabel(asset.kind)} · {statusLabel(asset.status)}
              </SheetDescription>
            </SheetHeader>
            <SheetBody className="flex flex-col gap-5 overflow-y-auto">
              <div className="flex gap-2">
                <Button size="sm" isDisabled={asset.status !== 'ACTIVE'} onPress={() => onPreview(asset)}>
                  <Eye data-icon="inline-start" />
                  {asset.isPublic ? '公开预览' : '安全预览'}
                </Button>
                {canManage ? (
                  <Button size="sm" variant="outline" onPress={() => onEdit(asset)}>
                    <Pencil data-icon="inline-start" />
                    编辑
                  </Button>
                ) : null}
              </div>
              <section className="rounded-lg border p-3">
                <h3 className="mb-2 text-sm font-medium">访问方式</h3>
                {asset.isPublic ? (
                  <div className="flex flex-col gap-1 text-sm">
                    <p className="font-medium">公开访问</p>
                    <p className="text-muted-foreground">任何人无需登录或鉴权即可通过下方稳定地址访问。</p>
                    <p className="text-xs text-muted-foreground">
                      发布时间：{formatMaterialTime(asset.publishedAt)}
                    </p>
                    {asset.publicUrl ? (
                      <span className="flex items-center gap-1">
                        <code className="truncate rounded bg-muted px-1.5 py-0.5 text-xs">
                          {asset.publicUrl}
                        </code>
                        <CopyButton text={asset.publicUrl} label="公开地址" />
                      </span>
                    ) : null}
                  </div>
                ) : (
                  <div className="flex flex-col gap-1 text-sm">
                    <p className="font-medium">私有访问</p>
                    <p className="text-muted-foreground">
                      仅管理员可获取短期签名地址，外部用户无法直接访问。
                    </p>
                  </div>
                )}
                {canManage ? (
                  <Button
                    className="mt-2"
                    size="sm"
                    variant="outline"
                    isDisabled={busy}
                    onPress={() => onTogglePublic(asset)}
                  >
                    {asset.isPublic ? '取消公开' : '设为公开'}
                  </Button>
                ) : null}
              </section>
              <section>
                <h3 className="mb-1 text-sm font-medium">技术元数据</h3>
                <dl>
                  <MetaRow label="素材编号">
                    <span className="flex items-center gap-1">
                      {asset.assetNo}
                      <CopyButton text={asset.assetNo} label="素材编号" />
                    </span>
                  </MetaRow>
                  <MetaRow label="文件大小">{formatMaterialSize(asset.sizeBytes)}</MetaRow>
                  <MetaRow label="MIME 类型">{asset.mimeType}</MetaRow>
                  <MetaRow label="分辨率 / 尺寸">
                    {asset.width && asset.height ? `${asset.width} × ${asset.height} px` : '--'}
                  </MetaRow>
                  <MetaRow label="时长 / 编码">
                    {formatMaterialDuration(asset.durationSeconds)}
                    {asset.codec ? ` / ${asset.codec}` : ''}
                  </MetaRow>
                  <MetaRow label="引用计数">{asset.referenceCount} 处</MetaRow>
                  <MetaRow label="SHA-256 哈希指纹">
                    <span className="flex flex-col items-start gap-1">
                      <code className="text-xs">{asset.sha256}</code>
                      <FingerprintButton text={asset.sha256} />
                    </span>
                  </MetaRow>
                </dl>
              </section>
              <section>
                <h3 className="mb-1 text-sm font-medium">归档与追溯</h3>
                <dl>
                  <MetaRow label="创建人">{asset.createdBy?.name ?? '--'}</MetaRow>
                  <MetaRow label="创建时间">{formatMaterialTime(asset.createdAt)}</MetaRow>
                  <MetaRow label="更新时间">{formatMaterialTime(asset.updatedAt)}</MetaRow>
                  {asset.status === 'ARCHIVED' ? (
                    <MetaRow label="归档时间">{formatMaterialTime(asset.archivedAt)}</MetaRow>
                  ) : null}
                  <MetaRow label="并发版本号">v{asset.version}</MetaRow>
                </dl>
              </section>
              <section>
                <h3 className="mb-1 text-sm font-medium">素材说明</h3>
                <p className="text-sm whitespace-pre-wrap text-muted-foreground">
                  {asset.description || '--'}
                </p>
              </section>
            </SheetBody>
          </>
        ) : null}
      </SheetContent>
    </Sheet>
  );
}

function MetaFields({
  form,
  onChange,
  folderOptions,
  idPrefix,
}: {
  form: MetaForm;
  onChange: (patch: Partial<MetaForm>) => void;
  folderOptions: { value: string; label: string }[];
  idPrefix: string;
}) {
  return (
    <>
      <FormField id={`${idPrefix}-title`} label="素材标题 *">
        <Input
          id={`${idPrefix}-title`}
          maxLength={120}
          placeholder="清晰可辨识的素材命名"
          value={form.title}
          onChange={(event) => onChange({ title: event.target.value })}
        />
      </FormField>
      <div className="flex items-start justify-between gap-3 rounded-lg border p-3">
        <div>
          <p className="text-sm font-medium">公开访问</p>
          <p className="text-xs text-muted-foreground">
            开启后生成稳定公开地址，任何人无需登录或鉴权即可访问；请勿公开内部或隐私素材。
          </p>
        </div>
        <Switch
          aria-label="公开访问"
          isSelected={form.isPublic}
          onChange={(isPublic) => onChange({ isPublic })}
        />
      </div>
      <FormField id={`${idPrefix}-description`} label="素材说明">
        <Textarea
          id={`${idPrefix}-description`}
          rows={3}
          maxLength={2000}
          value={form.description}
          onChange={(event) => onChange({ description: event.target.value })}
        />
      </FormField>
      <FormField id={`${idPrefix}-folder`} label="所属目录">
        <TreeSelect
          id={`${idPrefix}-folder`}
          aria-label="所属目录"
          searchable
          placeholder="请选择素材所属目录..."
          options={folderOptions}
          value={form.folderId}
          onValueChange={(value) => onChange({ folderId: value ?? 'ROOT' })}
        />
      </FormField>
      <FormField id={`${idPrefix}-tags`} label="标签 (逗号分隔)">
        <Input
          id={`${idPrefix}-tags`}
          placeholder="例如: 轮播图, 英雄, 促销"
          value={form.tags}
          onChange={(event) => onChange({ tags: event.target.value })}
        />
      </FormField>
    </>
  );
}

function UploadDialog({
  open,
  busy,
  folderOptions,
  onClose,
  onSubmit,
}: {
  open: boolean;
  busy: boolean;
  folderOptions: { value: string; label: string }[];
  onClose: () => void;
  onSubmit: (file: File | null, form: MetaForm) => void;
}) {
  // The page mounts a fresh dialog for each opening, so its state starts empty.
  const [file, setFile] = useState<File | null>(null);
  const [form, setForm] = useState<MetaForm>(emptyMeta);
  const picker = useRef<HTMLInputElement | null>(null);
  const patch = (next: Partial<MetaForm>) => setForm((current) => ({ ...current, ...next }));
  return (
    <Dialog open={open} onOpenChange={(next) => !next && !busy && onClose()}>
      <DialogContent dismissable={!busy} showCloseButton={!busy} className="sm:max-w-xl">
        <DialogHeader>
          <DialogTitle>上传新素材</DialogTitle>
          <DialogDescription>
            客户端直传对象存储，随后后台异步校验；可选择校验完成后公开访问。
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="grid gap-4">
          <button
            type="button"
            disabled={busy}
            aria-label="选择素材文件"
            className="flex flex-col items-center gap-1 rounded-xl border-2 border-dashed p-6 text-center hover:bg-muted/50"
            onClick={() => picker.current?.click()}
          >
            <Upload className="size-6 text-muted-foreground" aria-hidden />
            {busy ? (
              <>
                <span className="font-medium">正在直传并校验格式、文件头与媒体内容...</span>
                <span className="text-xs text-muted-foreground">
                  请勿关闭窗口，系统正在确认隔离区文件完整性。
                </span>
              </>
            ) : file ? (
              <>
                <span className="font-medium">{file.name}</span>
                <span className="text-xs text-muted-foreground">
                  大小: {formatMaterialSize(file.size)} · 类型: {file.type || '未知'}
                </span>
              </>
            ) : (
              <>
                <span className="font-medium">点击选择素材文件</span>
                <span className="text-xs text-muted-foreground">
                  支持 JPG / PNG / WebP / MP4 / MOV / MP3 / WAV / PDF / TXT 等格式
                </span>
              </>
            )}
          </button>
          <input
            ref={picker}
            type="file"
            hidden
            data-testid="material-file-input"
            accept={acceptedMaterialMimeTypes.join(',')}
            onChange={(event) => {
              const chosen = event.target.files?.[0] ?? null;
              setFile(chosen);
              if (chosen)
                setForm((current) => (current.title ? current : { ...current, title: chosen.name }));
            }}
          />
          <MetaFields form={form} onChange={patch} folderOptions={folderOptions} idPrefix="upload" />
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={busy} onPress={onClose}>
            取消
          </Button>
          <Button isDisabled={busy} onPress={() => onSubmit(file, form)}>
            <Spinner busy={busy} />
            {form.isPublic ? '上传、校验并公开' : '上传并校验'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function EditDialog({
  asset,
  busy,
  folderOptions,
  onClose,
  onSubmit,
}: {
  asset: MaterialAsset | null;
  busy: boolean;
  folderOptions: { value: string; label: string }[];
  onClose: () => void;
  onSubmit: (asset: MaterialAsset | null, form: MetaForm) => void;
}) {
  const [form, setForm] = useState<MetaForm>(() =>
    asset
      ? {
          title: asset.title,
          description: asset.description ?? '',
          folderId: asset.folder?.documentId ?? 'ROOT',
          isPublic: asset.isPublic,
          tags: tagsText(asset),
        }
      : emptyMeta,
  );
  return (
    <Dialog open={asset !== null} onOpenChange={(next) => !next && !busy && onClose()}>
      <DialogContent dismissable={!busy} showCloseButton={!busy} className="sm:max-w-xl">
        <DialogHeader>
          <DialogTitle>编辑素材信息</DialogTitle>
          <DialogDescription>
            更新标题、说明、所属目录与标签；并发版本校验：v{asset?.version ?? ''}。
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="grid gap-4">
          <MetaFields
            form={form}
            onChange={(patch) => setForm((current) => ({ ...current, ...patch }))}
            folderOptions={folderOptions}
            idPrefix="edit"
          />
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={busy} onPress={onClose}>
            取消
          </Button>
          <Button isDisabled={busy} onPress={() => onSubmit(asset, form)}>
            <Spinner busy={busy} />
            保存修改
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

type FolderCommand =
  | { kind: 'create'; name: string; parentId: string | null; sortOrder: number }
  | { kind: 'edit'; folder: MaterialFolder; name: string; parentId: string | null; sortOrder: number }
  | { kind: 'delete'; folder: MaterialFolder };

function FolderDialog({
  dialog,
  busy,
  flat,
  chosen,
  onClose,
  onSubmit,
}: {
  dialog: PageDialog;
  busy: boolean;
  flat: ReturnType<typeof flattenFolders>;
  chosen: MaterialFolder | null;
  onClose: () => void;
  onSubmit: (command: FolderCommand) => void;
}) {
  const open =
    dialog.kind === 'folder-create' || dialog.kind === 'folder-edit' || dialog.kind === 'folder-delete';
  const editing = dialog.kind === 'folder-edit' ? dialog.folder : null;
  // A new folder starts under the chosen one; editing starts from the folder's values.
  const [name, setName] = useState(editing?.name ?? '');
  const [parent, setParent] = useState(
    editing ? (editing.parentId ?? 'ROOT') : (chosen?.documentId ?? 'ROOT'),
  );
  const [weight, setWeight] = useState(editing ? String(editing.sortOrder) : '0');
  const confirm = () => {
    if (dialog.kind === 'folder-delete') return onSubmit({ kind: 'delete', folder: dialog.folder });
    const trimmed = name.trim();
    if (!trimmed) return messageBus.warning('请填写文件夹名称');
    const sortOrder = parseFolderWeight(weight);
    if (sortOrder === undefined) return messageBus.warning('排序值必须是有效整数');
    const parentId = parent === 'ROOT' ? null : parent;
    if (editing) onSubmit({ kind: 'edit', folder: editing, name: trimmed, parentId, sortOrder });
    else onSubmit({ kind: 'create', name: trimmed, parentId, sortOrder });
  };
  const title =
    dialog.kind === 'folder-delete'
      ? '删除空文件夹'
      : dialog.kind === 'folder-edit'
        ? '编辑文件夹'
        : '新建子文件夹';
  return (
    <Dialog open={open} onOpenChange={(next) => !next && !busy && onClose()}>
      <DialogContent dismissable={!busy} showCloseButton={!busy} className="sm:max-w-lg">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>
            {dialog.kind === 'folder-delete'
              ? `确认删除空文件夹“${dialog.folder.name}”吗？若含有子目录或素材将无法删除。`
              : '共享目录支持层级嵌套，同级名称不能重复。'}
          </DialogDescription>
        </DialogHeader>
        {dialog.kind !== 'folder-delete' ? (
          <DialogBody className="grid gap-4">
            <FormField id="folder-name" label="目录名称 *">
              <Input
                id="folder-name"
                maxLength={80}
                placeholder="例如：主视觉素材 / 道具图标"
                value={name}
                onChange={(event) => setName(event.target.value)}
              />
            </FormField>
            <FormField id="folder-parent" label="上级目录">
              <TreeSelect
                id="folder-parent"
                aria-label="上级目录"
                searchable
                options={parentOptions(flat, editing?.documentId)}
                value={parent}
                onValueChange={(value) => setParent(value ?? 'ROOT')}
              />
            </FormField>
            <FormField id="folder-weight" label="排序权重">
              <Input
                id="folder-weight"
                className="w-32"
                value={weight}
                onChange={(event) => setWeight(event.target.value)}
              />
            </FormField>
          </DialogBody>
        ) : null}
        <DialogFooter>
          <Button variant="outline" isDisabled={busy} onPress={onClose}>
            取消
          </Button>
          <Button
            variant={dialog.kind === 'folder-delete' ? 'destructive' : 'default'}
            isDisabled={busy}
            onPress={confirm}
          >
            <Spinner busy={busy} />
            确认
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function PreviewDialog({
  preview,
  variantLabel,
  onClose,
}: {
  preview: Preview | null;
  variantLabel: string;
  onClose: () => void;
}) {
  const asset = preview?.asset;
  const url = preview?.link?.url;
  return (
    <Dialog open={preview !== null} onOpenChange={(next) => !next && onClose()}>
      <DialogContent className="sm:max-w-3xl">
        <DialogHeader>
          <DialogTitle>{asset?.title ?? ''}</DialogTitle>
          <DialogDescription>
            {variantLabel} ·{' '}
            {preview?.isPublic
              ? '正在通过无需登录或鉴权的稳定公开地址预览。'
              : `临时授权签名已签发，有效期 ${preview?.link?.expiresInSeconds ?? '--'} 秒。关闭弹窗后不会缓存原始私有地址。`}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex min-h-64 items-center justify-center rounded-lg bg-muted/40">
          {!asset || !url ? (
            <Spinner busy />
          ) : asset.kind === 'IMAGE' ? (
            <img src={url} alt={asset.title} className="max-h-[60vh] max-w-full object-contain" />
          ) : asset.kind === 'VIDEO' ? (
            <video src={url} controls className="max-h-[60vh] max-w-full" />
          ) : asset.kind === 'AUDIO' ? (
            <audio src={url} controls className="w-full" />
          ) : (
            // No scripts and no navigation of the window: the file is shown, never run.
            <iframe
              title={asset.title}
              src={url}
              sandbox=""
              className="h-[60vh] w-full rounded border bg-background"
            />
          )}
        </DialogBody>
      </DialogContent>
    </Dialog>
  );
}
