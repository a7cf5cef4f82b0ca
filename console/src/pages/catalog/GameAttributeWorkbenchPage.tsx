// "属性结构工作台": a game's attribute tree on the left, one node's editor on the right. A save
// sends the whole tree under its version; a delete removes a subtree through its own command.
import {
  memo,
  useCallback,
  useDeferredValue,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { useNavigate, useParams } from 'react-router';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import {
  ArrowLeft,
  ChevronDown,
  ChevronRight,
  Dot,
  ImagePlus,
  Layers,
  Plus,
  RefreshCw,
  Search,
  X,
} from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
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
import { rowWindow } from '@/components/ui/row-window';
import { Switch } from '@/components/ui/switch';
import { Textarea } from '@/components/ui/textarea';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { TreeSelect } from '@/components/ui/tree-select';
import { dictionaryLabel, useDictionary } from '@/dictionaries';
import { isReasonLongEnough } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import {
  catalogGames,
  catalogKeys,
  catalogPackages,
  findCatalogGame,
  type AttributeNode,
  type AttributeTree,
  type CatalogServiceType,
} from './catalog-api';
import {
  ActionMenu,
  errorMessage,
  ReasonShortfall,
  SelectionList,
  Spinner,
  useStatusLabel,
} from './catalog-parts';
import {
  allNodes,
  appendAssets,
  buildSaveBody,
  currentAction,
  descendantCounts,
  expandableIds,
  formForAction,
  pathTo,
  treeRows,
  validateNodeForm,
  visibleNodeIds,
  type NodeForm,
  type NodeFormErrors,
  type TreeRow,
  type TreeStatusFilter,
  type WorkbenchAction,
} from './attribute-tree';
import { matchesFilter } from './types';

interface EditorState {
  action: WorkbenchAction;
  form: NodeForm;
  errors: NodeFormErrors;
}

type EditorEvent =
  | { type: 'action'; action: WorkbenchAction }
  | { type: 'form'; patch: Partial<NodeForm> }
  | { type: 'errors'; errors: NodeFormErrors };

const idle: EditorState = { action: { kind: 'none' }, form: formForAction({ kind: 'none' }), errors: {} };

function editorReducer(state: EditorState, event: EditorEvent): EditorState {
  switch (event.type) {
    case 'action':
      return { action: event.action, form: formForAction(event.action), errors: {} };
    case 'form': {
      // Editing a field clears its error.
      const errors = { ...state.errors };
      for (const key of Object.keys(event.patch)) delete errors[key as keyof NodeFormErrors];
      return { ...state, form: { ...state.form, ...event.patch }, errors };
    }
    case 'errors':
      return { ...state, errors: event.errors };
  }
}

const SERVICE_TYPE_REFERENCE_KEY = [...catalogKeys.serviceTypes, 'attribute-editor'] as const;
const IMAGE_TYPES = 'image/jpeg,image/png,image/webp';

export function GameAttributeWorkbenchPage() {
  const { gameId = '' } = useParams();
  const navigate = useNavigate();
  const permissions = usePermissions();
  const canManage = permissions.has('catalog.manage');
  const queryClient = useQueryClient();
  const statusLabel = useStatusLabel();

  const game = useQuery({
    queryKey: catalogKeys.game(gameId),
    queryFn: ({ signal }) => findCatalogGame(gameId, signal),
    enabled: gameId !== '',
  });
  const tree = useQuery({
    queryKey: catalogKeys.tree(gameId),
    queryFn: ({ signal }) => catalogGames.tree(gameId, signal),
    enabled: gameId !== '',
  });
  const types = useQuery({
    queryKey: SERVICE_TYPE_REFERENCE_KEY,
    queryFn: ({ signal }) => catalogPackages.listServiceTypes({ page: 1, pageSize: 100 }, signal),
  });

  const [editor, dispatch] = useReducer(editorReducer, idle);
  const [expansion, setExpansion] = useState<{ source?: AttributeTree; open: Set<string> }>({
    open: new Set(),
  });
  const [search, setSearch] = useState('');
  const [statusFilter, setStatusFilter] = useState<TreeStatusFilter>('ALL');
  const [deleting, setDeleting] = useState<AttributeNode | undefined>();
  const [deleteReason, setDeleteReason] = useState('');

  const nodes = useMemo(() => tree.data?.nodes ?? [], [tree.data]);
  const flat = useMemo(() => allNodes(nodes), [nodes]);
  const enabledCount = useMemo(() => flat.filter((node) => node.status === 'ENABLED').length, [flat]);
  const descendants = useMemo(() => descendantCounts(nodes), [nodes]);
  // The box shows each key at once; the tree follows when the window is free.
  const filterText = useDeferredValue(search);
  const visible = useMemo(
    () => visibleNodeIds(nodes, filterText, statusFilter),
    [nodes, filterText, statusFilter],
  );
  const expandable = useMemo(() => expandableIds(nodes), [nodes]);
  // Every load expands the whole tree: an expansion made on an older reply no longer counts.
  const expanded = expansion.source === tree.data ? expansion.open : expandable;
  const setExpanded = (next: Set<string>) => setExpansion({ source: tree.data, open: next });
  const allExpanded = expandable.size > 0 && [...expandable].every((id) => expanded.has(id));
  const rows = useMemo(() => treeRows(nodes, visible, expanded), [nodes, visible, expanded]);
  const treeData = tree.data;
  const toggle = useCallback(
    (id: string) =>
      setExpansion((current) => {
        const open = new Set(
          current.source === treeData ? current.open : expandableIds(treeData?.nodes ?? []),
        );
        if (open.has(id)) open.delete(id);
        else open.add(id);
        return { source: treeData, open };
      }),
    [treeData],
  );

  const invalidate = () => {
    void queryClient.invalidateQueries({ queryKey: catalogKeys.tree(gameId) });
    void queryClient.invalidateQueries({ queryKey: catalogKeys.games });
  };
  const meta = { suppressGlobalError: true };
  const save = useMutation({
    meta,
    mutationFn: (body: NonNullable<ReturnType<typeof buildSaveBody>>) => catalogGames.saveTree(gameId, body),
    onSuccess: () => {
      messageBus.success(editor.action.kind === 'edit' ? '属性已成功更新' : '新属性已成功创建');
      invalidate();
    },
    onError: (error) => messageBus.error(errorMessage(error, '属性保存失败')),
  });
  const remove = useMutation({
    meta,
    mutationFn: ({ node, reason }: { node: AttributeNode; reason: string }) =>
      catalogGames.removeAttribute(gameId, node.documentId, reason),
    onSuccess: (_, { node }) => {
      messageBus.success('属性及其子树已删除，打手相关绑定已自动解除');
      const action = editor.action;
      const selected =
        action.kind === 'edit'
          ? action.node.documentId
          : action.kind === 'create-child'
            ? action.parent.documentId
            : '';
      if (selected && pathTo([node], selected).length > 0)
        dispatch({ type: 'action', action: { kind: 'none' } });
      setDeleting(undefined);
      setDeleteReason('');
      invalidate();
    },
    onError: (error) => messageBus.error(errorMessage(error, '属性删除失败')),
  });
  const [uploading, setUploading] = useState(false);
  const busy = save.isPending || remove.isPending || uploading;

  const submit = () => {
    const action = currentAction(editor.action, nodes);
    if (!tree.data || action.kind === 'none') return;
    const errors = validateNodeForm(editor.form);
    if (Object.keys(errors).length > 0) {
      dispatch({ type: 'errors', errors });
      messageBus.error('请修正表单中的输入错误');
      return;
    }
    if (editor.form.selectionMode === 'GROUP' && editor.form.requiredOnCustomOrder) {
      messageBus.error('分组属性不能设置为下单必选');
      return;
    }
    const body = buildSaveBody(tree.data, action, editor.form);
    if (body) save.mutate(body);
  };

  const upload = async (files: File[], target: 'icon' | 'assets') => {
    if (files.length === 0) return;
    setUploading(true);
    try {
      const stored = await Promise.all(files.map((file) => catalogGames.uploadImage(file)));
      const ids = stored.map((file) => file.documentId);
      if (target === 'icon') {
        dispatch({ type: 'form', patch: { iconFileId: ids[0] ?? null } });
        messageBus.success('属性图标已上传');
      } else {
        dispatch({ type: 'form', patch: { assetFileIds: appendAssets(editor.form.assetFileIds, ids) } });
        messageBus.success(`已上传 ${ids.length} 张属性素材`);
      }
    } catch (error) {
      messageBus.error(errorMessage(error, '属性素材上传失败'));
    } finally {
      setUploading(false);
    }
  };

  const setAction = (action: WorkbenchAction) => dispatch({ type: 'action', action });
  // Stable, so the tree's rows are not drawn again when only the editor changes.
  const edit = useCallback(
    (node: AttributeNode) => dispatch({ type: 'action', action: { kind: 'edit', node } }),
    [],
  );
  const addChild = useCallback(
    (node: AttributeNode) => dispatch({ type: 'action', action: { kind: 'create-child', parent: node } }),
    [],
  );
  const askDelete = useCallback((node: AttributeNode) => {
    setDeleting(node);
    setDeleteReason('');
  }, []);
  const selectedId =
    editor.action.kind === 'edit'
      ? editor.action.node.documentId
      : editor.action.kind === 'create-child'
        ? editor.action.parent.documentId
        : undefined;
  const gameName = game.data?.name ?? '游戏';

  return (
    <section aria-label="属性结构工作台" className="flex min-h-0 flex-col gap-4 p-6">
      <header className="flex flex-wrap items-start justify-between gap-3">
        <div className="flex flex-col gap-1">
          <Button
            variant="ghost"
            size="sm"
            className="self-start"
            onPress={() => navigate('/product-management')}
          >
            <ArrowLeft data-icon="inline-start" />
            返回游戏管理
          </Button>
          <h1 className="flex items-center gap-2 text-xl font-semibold">
            {gameName} · 属性结构工作台
            {game.data ? <Badge variant="outline">{game.data.code}</Badge> : null}
          </h1>
          <p className="text-sm text-muted-foreground">
            分层建立模式、地图与玩法属性树，灵活绑定多个服务类型与套餐规格。
          </p>
          <p className="flex gap-3 text-xs text-muted-foreground" data-tree-stats>
            <span>版本: v{tree.data?.configVersion ?? 0}</span>
            <span>总属性: {flat.length}</span>
            <span>已启用 {enabledCount}</span>
          </p>
        </div>
        <div className="flex gap-2">
          {canManage ? (
            <Button onPress={() => setAction({ kind: 'create-root' })}>
              <Plus data-icon="inline-start" />
              新增一级根属性
            </Button>
          ) : null}
          <Button variant="outline" isDisabled={tree.isFetching} onPress={() => void tree.refetch()}>
            <RefreshCw data-icon="inline-start" className={cn(tree.isFetching && 'animate-spin')} />
            刷新属性树
          </Button>
        </div>
      </header>

      <div className="grid min-h-0 gap-4 lg:grid-cols-[minmax(0,1.2fr)_minmax(0,1fr)]">
        <div className="flex min-h-0 flex-col gap-3 rounded-xl border bg-card p-4">
          <div className="flex flex-wrap items-center gap-2">
            <div className="relative min-w-56 flex-1">
              <Search className="absolute top-2.5 left-2.5 size-4 text-muted-foreground" aria-hidden />
              <Input
                aria-label="搜索属性"
                placeholder="搜索名称 / 编码 / 服务类型..."
                className="pl-8"
                value={search}
                onChange={(event) => setSearch(event.target.value)}
              />
            </div>
            <TreeSelect
              aria-label="按状态筛选"
              className="w-32"
              options={[
                { value: 'ALL', label: '全部状态' },
                { value: 'ENABLED', label: statusLabel('ENABLED') },
                { value: 'DISABLED', label: statusLabel('DISABLED') },
              ]}
              value={statusFilter}
              onValueChange={(value) => setStatusFilter((value as TreeStatusFilter | null) ?? 'ALL')}
            />
            <Button
              variant="outline"
              size="sm"
              isDisabled={expandable.size === 0}
              onPress={() => setExpanded(allExpanded ? new Set() : new Set(expandable))}
            >
              {allExpanded ? '全部收起' : '全部展开'}
            </Button>
          </div>
          <p className="flex gap-3 text-xs text-muted-foreground">
            <span>一级模式: {nodes.length} 项</span>
            <span>共 {flat.length} 个节点</span>
          </p>
          <div className="min-h-64">
            {tree.isPending ? (
              <p className="p-4 text-sm text-muted-foreground">正在加载属性结构...</p>
            ) : tree.isError ? (
              <p className="p-4 text-sm text-destructive">属性树暂不可用，请刷新重试</p>
            ) : nodes.length === 0 ? (
              <div className="flex flex-col items-center gap-2 p-6 text-center">
                <p className="font-medium">尚未建立属性树结构</p>
                <p className="text-sm text-muted-foreground">
                  建议先创建一级模式（如“烽火地带”、“全面战场”），再建立二级地图或专属玩法属性。
                </p>
                {canManage ? (
                  <Button onPress={() => setAction({ kind: 'create-root' })}>创建第一个一级属性</Button>
                ) : null}
              </div>
            ) : (
              <TreeView
                rows={rows}
                descendants={descendants}
                selectedId={editor.action.kind === 'edit' ? selectedId : undefined}
                canManage={canManage}
                onToggle={toggle}
                onEdit={edit}
                onAddChild={addChild}
                onDelete={askDelete}
              />
            )}
          </div>
        </div>

        <div className="rounded-xl border bg-card p-4">
          {editor.action.kind === 'none' ? (
            <WelcomePanel canManage={canManage} onCreate={() => setAction({ kind: 'create-root' })} />
          ) : (
            <NodeEditor
              editor={editor}
              gameName={gameName}
              path={selectedId ? pathTo(nodes, selectedId) : []}
              types={types.data?.items ?? []}
              canManage={canManage}
              busy={busy}
              saving={save.isPending}
              uploading={uploading}
              onForm={(patch) => dispatch({ type: 'form', patch })}
              onUpload={(files, target) => void upload(files, target)}
              onClose={() => setAction({ kind: 'none' })}
              onAddChild={addChild}
              onDelete={askDelete}
              onSubmit={submit}
            />
          )}
        </div>
      </div>

      <Dialog
        open={Boolean(deleting)}
        onOpenChange={(next) => {
          if (!next && !busy) {
            setDeleting(undefined);
            setDeleteReason('');
          }
        }}
      >
        <DialogContent dismissable={!busy} showCloseButton={!busy}>
          <DialogHeader>
            <DialogTitle>删除属性及其全部子树</DialogTitle>
            <DialogDescription>
              此操作将彻底删除属性「{deleting?.name}」及其下所有层级的子属性。
            </DialogDescription>
          </DialogHeader>
          <DialogBody className="grid gap-3">
            <div className="rounded-md border border-amber-500/40 bg-amber-500/10 p-3 text-sm">
              <p className="font-medium">⚠️ 级联删除影响说明：</p>
              <ul className="list-disc pl-5">
                <li>若后端检测到仍有套餐或服务类型正在依赖此属性，删除请求将被拒绝；</li>
                <li>删除成功后，后端将自动解除所有打手（服务商）相关的属性绑定记录；</li>
                <li>此操作不可逆，请谨慎确认。</li>
              </ul>
            </div>
            <FormField id="attribute-delete-reason" label="删除原因 (至少 5 个字) *">
              <Textarea
                id="attribute-delete-reason"
                rows={3}
                maxLength={1000}
                placeholder="请详细说明删除此属性的原因，以便审计日志溯源..."
                value={deleteReason}
                onChange={(event) => setDeleteReason(event.target.value)}
              />
              <ReasonShortfall text={deleteReason} />
            </FormField>
          </DialogBody>
          <DialogFooter>
            <Button
              variant="outline"
              isDisabled={busy}
              onPress={() => {
                setDeleting(undefined);
                setDeleteReason('');
              }}
            >
              取消
            </Button>
            <Button
              variant="destructive"
              isDisabled={busy || !isReasonLongEnough(deleteReason)}
              onPress={() => {
                if (!deleting) {
                  messageBus.warning('请选择要删除的属性');
                  return;
                }
                if (!isReasonLongEnough(deleteReason)) {
                  messageBus.warning('删除原因至少填写 5 个字');
                  return;
                }
                remove.mutate({ node: deleting, reason: deleteReason.trim() });
              }}
            >
              <Spinner busy={remove.isPending} />
              确认删除
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </section>
  );
}

// Rows have one height, so a tree of any size mounts only the rows in view.
const TREE_ROW_PX = 72;
// What is mounted before the view has been measured: about what the first view shows.
const FIRST_ROWS = 16;
const NO_ROWS: readonly TreeRow[] = [];

interface TreeViewProps {
  rows: readonly TreeRow[];
  descendants: ReadonlyMap<string, number>;
  selectedId: string | undefined;
  canManage: boolean;
  onToggle: (id: string) => void;
  onEdit: (node: AttributeNode) => void;
  onAddChild: (node: AttributeNode) => void;
  onDelete: (node: AttributeNode) => void;
}

function TreeView({ rows, ...props }: TreeViewProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  useLayoutEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      setView((current) =>
        current.top === container.scrollTop && current.height === container.clientHeight
          ? current
          : { top: container.scrollTop, height: container.clientHeight },
      );
    };
    measure();
    const onScroll = () => {
      if (frame === 0) frame = requestAnimationFrame(measure);
    };
    container.addEventListener('scroll', onScroll, { passive: true });
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(onScroll);
    resize?.observe(container);
    return () => {
      container.removeEventListener('scroll', onScroll);
      resize?.disconnect();
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, []);
  const range =
    view.height > 0
      ? rowWindow(rows.length, view.top, view.height, TREE_ROW_PX)
      : { start: 0, end: Math.min(rows.length, FIRST_ROWS) };
  // On a load or a search the rows come first and their buttons and menus a moment later, in
  // a render of their own, so the two do not make one long task.
  const withControls = useDeferredValue(rows, NO_ROWS);
  const controlled = useMemo(() => new Set(withControls.map((row) => row.node.documentId)), [withControls]);
  return (
    <div
      ref={containerRef}
      role="tree"
      aria-label="属性树"
      className="max-h-[calc(100vh-22rem)] min-h-64 overflow-auto"
    >
      <div className="relative" style={{ height: rows.length * TREE_ROW_PX }}>
        {rows.slice(range.start, range.end).map((row, i) => (
          <TreeItem
            key={row.node.documentId}
            node={row.node}
            depth={row.depth}
            open={row.open}
            position={row.position}
            siblings={row.siblings}
            top={(range.start + i) * TREE_ROW_PX}
            controls={props.canManage && controlled.has(row.node.documentId)}
            {...props}
          />
        ))}
      </div>
    </div>
  );
}

// Each of a row's values is its own prop, so a row that a search or a scroll leaves as it was
// is not drawn again.
const TreeItem = memo(function TreeItem({
  node,
  depth,
  open,
  position,
  siblings,
  top,
  controls,
  descendants,
  selectedId,
  canManage,
  onToggle,
  onEdit,
  onAddChild,
  onDelete,
}: Omit<TreeViewProps, 'rows'> & TreeRow & { top: number; controls: boolean }) {
  const statusLabel = useStatusLabel();
  const modes = useDictionary('GAME_ATTRIBUTE_SELECTION_MODE');
  const behaviors = useDictionary('GAME_ATTRIBUTE_MATCHING_BEHAVIOR');
  const hasChildren = (node.children ?? []).length > 0;
  const types = node.serviceTypes ?? [];
  const selected = selectedId === node.documentId;
  return (
    <div
      role="treeitem"
      aria-level={depth}
      aria-posinset={position}
      aria-setsize={siblings}
      aria-expanded={hasChildren ? open : undefined}
      aria-selected={selected}
      className="absolute inset-x-0"
      style={{ top, height: TREE_ROW_PX, paddingLeft: (depth - 1) * 18 }}
    >
      {Array.from({ length: depth - 1 }, (_, level) => (
        <span
          key={level}
          aria-hidden
          className="absolute inset-y-0 border-l"
          style={{ left: 11 + level * 18 }}
        />
      ))}
      <div
        data-node-code={node.code}
        className={cn(
          'group flex h-full cursor-pointer items-start gap-2 overflow-hidden rounded-md px-2 py-1.5 hover:bg-accent/60',
          selected && 'bg-primary/10 ring-1 ring-primary/40 ring-inset',
        )}
        onClick={(event) => {
          if ((event.target as Element).closest('button, [role="menu"]')) return;
          onEdit(node);
        }}
      >
        {hasChildren ? (
          <Button
            size="icon-xs"
            variant="ghost"
            aria-label={open ? '收起子属性' : '展开子属性'}
            onPress={() => onToggle(node.documentId)}
          >
            {open ? <ChevronDown /> : <ChevronRight />}
          </Button>
        ) : (
          <Dot className="size-6 shrink-0 text-muted-foreground" aria-hidden />
        )}
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <div className="flex items-center gap-1.5 overflow-hidden text-sm whitespace-nowrap">
            <span className="truncate font-medium">{node.name}</span>
            <Badge variant="outline">L{depth}</Badge>
            <Badge variant="secondary">{dictionaryLabel(modes, node.selectionMode)}</Badge>
            <Badge variant={node.status === 'ENABLED' ? 'secondary' : 'outline'}>
              {statusLabel(node.status)}
            </Badge>
            {node.requiredOnCustomOrder ? <Badge>必选</Badge> : null}
            <Badge
              variant="outline"
              className={cn(
                node.matchingBehavior === 'MATCH_REQUIRED' &&
                  'border-amber-500/60 text-amber-700 dark:text-amber-300',
              )}
            >
              {dictionaryLabel(behaviors, node.matchingBehavior)}
            </Badge>
          </div>
          <p className="truncate text-xs text-muted-foreground">
            <span>{node.code}</span>
            {hasChildren ? <span> · 包含 {descendants.get(node.documentId) ?? 0} 个子项</span> : null}
            {node.description ? <span> · {node.description}</span> : null}
          </p>
          <div className="flex items-center gap-1 overflow-hidden whitespace-nowrap">
            {types.length === 0 ? (
              <span className="text-xs text-muted-foreground">未绑定服务类型</span>
            ) : (
              <>
                {types.slice(0, 3).map((type) => (
                  <Badge key={type.documentId} variant="secondary" className="text-xs">
                    {type.name}
                  </Badge>
                ))}
                {types.length > 3 ? (
                  <TooltipTrigger>
                    <Button size="xs" variant="ghost" className="h-5">
                      +{types.length - 3}
                    </Button>
                    <TooltipContent>
                      {types
                        .slice(3)
                        .map((type) => type.name)
                        .join('、')}
                    </TooltipContent>
                  </TooltipTrigger>
                ) : null}
              </>
            )}
          </div>
        </div>
        {controls ? (
          <div className="flex shrink-0 items-center gap-1">
            <TooltipTrigger>
              <Button
                size="icon-xs"
                variant="ghost"
                aria-label={`为「${node.name}」添加子属性`}
                onPress={() => onAddChild(node)}
              >
                <Plus />
              </Button>
              <TooltipContent>添加子属性</TooltipContent>
            </TooltipTrigger>
            <ActionMenu
              label={`${node.name} 操作菜单`}
              size="icon-xs"
              items={[
                { id: 'edit', label: '编辑属性' },
                { id: 'child', label: '添加子项' },
                { id: 'delete', label: '删除属性', variant: 'destructive' },
              ]}
              onAction={(id) =>
                id === 'edit' ? onEdit(node) : id === 'child' ? onAddChild(node) : onDelete(node)
              }
            />
          </div>
        ) : canManage ? (
          // Their place, kept while they come, so the row's texts do not move.
          <div aria-hidden className="w-[52px] shrink-0" />
        ) : null}
      </div>
    </div>
  );
});

function WelcomePanel({ canManage, onCreate }: { canManage: boolean; onCreate: () => void }) {
  const notes: [string, string][] = [
    ['任意层级嵌套', '如一级模式“烽火地带”→ 二级地图“航天基地”→ 三级玩法难度等。'],
    ['服务类型与套餐绑定', '可在任意节点绑定多个服务类型；套餐可精确关联对应层级属性用于计价与接单。'],
    ['打手资质与自动解绑', '严格匹配属性要求打手必须认证；删除属性节点时后端会自动解除打手的关联资质。'],
  ];
  return (
    <div className="flex flex-col items-center gap-3 p-6 text-center">
      <Layers className="size-10 text-sidebar-primary" aria-hidden />
      <h2 className="text-lg font-semibold">游戏属性与层级结构工作台</h2>
      <p className="text-sm text-muted-foreground">
        在左侧选择任一属性节点即可查看并编辑其配置；点击右上角或节点操作菜单可随时添加新的一级或子级属性。
      </p>
      <ul className="grid w-full gap-2 text-left">
        {notes.map(([title, text]) => (
          <li key={title} className="rounded-lg border p-3">
            <p className="text-sm font-medium">{title}</p>
            <p className="text-xs text-muted-foreground">{text}</p>
          </li>
        ))}
      </ul>
      {canManage ? <Button onPress={onCreate}>新增一级属性</Button> : null}
    </div>
  );
}

function FieldError({ text, hint }: { text?: string; hint?: ReactNode }) {
  if (text) return <p className="text-xs text-destructive">{text}</p>;
  return hint ? <p className="text-xs text-muted-foreground">{hint}</p> : null;
}

function NodeEditor({
  editor,
  gameName,
  path,
  types,
  canManage,
  busy,
  saving,
  uploading,
  onForm,
  onUpload,
  onClose,
  onAddChild,
  onDelete,
  onSubmit,
}: {
  editor: EditorState;
  gameName: string;
  path: AttributeNode[];
  types: CatalogServiceType[];
  canManage: boolean;
  busy: boolean;
  saving: boolean;
  uploading: boolean;
  onForm: (patch: Partial<NodeForm>) => void;
  onUpload: (files: File[], target: 'icon' | 'assets') => void;
  onClose: () => void;
  onAddChild: (node: AttributeNode) => void;
  onDelete: (node: AttributeNode) => void;
  onSubmit: () => void;
}) {
  const { action, form, errors } = editor;
  const statusLabel = useStatusLabel();
  const behaviors = useDictionary('GAME_ATTRIBUTE_MATCHING_BEHAVIOR');
  const modes = useDictionary('GAME_ATTRIBUTE_SELECTION_MODE');
  const [typeFilter, setTypeFilter] = useState('');
  const iconInput = useRef<HTMLInputElement>(null);
  const assetInput = useRef<HTMLInputElement>(null);
  const editing = action.kind === 'edit' ? action.node : undefined;
  const caption =
    action.kind === 'edit'
      ? '编辑属性节点'
      : action.kind === 'create-child'
        ? `新增「${action.parent.name}」的子属性`
        : '新增一级根属性';
  const group = form.selectionMode === 'GROUP';
  const shownTypes = types.filter((type) => matchesFilter(typeFilter, type.name, type.code));
  const readFiles = (input: HTMLInputElement | null, target: 'icon' | 'assets') => {
    if (!input) return;
    const files = Array.from(input.files ?? []);
    input.value = '';
    onUpload(files, target);
  };
  return (
    <div className="flex flex-col gap-4" aria-label={caption} role="form">
      <div className="flex items-start justify-between gap-2">
        <div>
          <h2 className="font-semibold">{caption}</h2>
          <p className="flex flex-wrap items-center gap-1 text-xs text-muted-foreground">
            <span>{gameName}</span>
            {path.map((node, i) => (
              <span
                key={node.documentId}
                className={cn(editing && i === path.length - 1 && 'font-medium text-primary')}
              >
                / {node.name}
              </span>
            ))}
            {action.kind === 'create-child' ? <span>/ 新子属性</span> : null}
            {action.kind === 'create-root' ? <span>/ 新一级属性</span> : null}
          </p>
        </div>
        <Button size="icon-sm" variant="ghost" aria-label="关闭编辑" onPress={onClose}>
          <X />
        </Button>
      </div>
      <div className="grid gap-4 sm:grid-cols-2">
        <FormField id="node-name" label="属性名称 *">
          <Input
            id="node-name"
            maxLength={120}
            placeholder="例如：烽火地带 / 航天基地 / 专家模式"
            value={form.name}
            onChange={(event) => onForm({ name: event.target.value })}
          />
          <FieldError text={errors.name} />
        </FormField>
        <FormField id="node-code" label="属性编码 (Code) *">
          <Input
            id="node-code"
            maxLength={80}
            placeholder="例如：zone_beacon / map_aerospace"
            readOnly={Boolean(editing)}
            value={form.code}
            onChange={(event) => onForm({ code: event.target.value.toLowerCase() })}
          />
          <FieldError
            text={editing ? undefined : errors.code}
            hint={
              editing ? '属性编码用于系统快照，创建后不可修改' : '小写字母开头，支持小写字母、数字及下划线'
            }
          />
        </FormField>
        <FormField id="node-mode" label="选择模式">
          <TreeSelect
            id="node-mode"
            aria-label="选择模式"
            options={(['GROUP', 'SINGLE', 'MULTIPLE'] as const).map((mode) => ({
              value: mode,
              label: dictionaryLabel(modes, mode),
            }))}
            value={form.selectionMode}
            onValueChange={(value) => {
              if (!value) return;
              const selectionMode = value as NodeForm['selectionMode'];
              onForm(
                selectionMode === 'GROUP'
                  ? { selectionMode, requiredOnCustomOrder: false }
                  : { selectionMode },
              );
            }}
          />
        </FormField>
        <FormField id="node-sort" label="同级排序值 (升序)">
          <Input
            id="node-sort"
            inputMode="numeric"
            value={form.sortOrder}
            onChange={(event) => onForm({ sortOrder: event.target.value })}
          />
          <FieldError text={errors.sortOrder} />
        </FormField>
      </div>
      <FormField id="node-description" label="属性描述说明">
        <Textarea
          id="node-description"
          rows={2}
          maxLength={2000}
          placeholder="填写此属性的适用模式、准入门槛或履约细节说明..."
          value={form.description}
          onChange={(event) => onForm({ description: event.target.value })}
        />
      </FormField>
      <div className="grid gap-4 sm:grid-cols-2">
        <FormField id="node-icon" label="属性主图标">
          <input
            ref={iconInput}
            id="node-icon"
            type="file"
            accept={IMAGE_TYPES}
            className="sr-only"
            disabled={!canManage || uploading}
            onChange={() => readFiles(iconInput.current, 'icon')}
          />
          <div className="flex flex-wrap items-center gap-2">
            <Button
              size="sm"
              variant="outline"
              isDisabled={!canManage || uploading}
              onPress={() => iconInput.current?.click()}
            >
              <ImagePlus data-icon="inline-start" />
              选择图标
            </Button>
            {form.iconFileId ? (
              <>
                <Badge variant="secondary" className="max-w-40 truncate">
                  {form.iconFileId}
                </Badge>
                <Button
                  size="xs"
                  variant="ghost"
                  isDisabled={!canManage}
                  onPress={() => onForm({ iconFileId: null })}
                >
                  移除
                </Button>
              </>
            ) : (
              <span className="text-xs text-muted-foreground">未绑定图标</span>
            )}
          </div>
        </FormField>
        <FormField id="node-assets" label="属性说明素材">
          <input
            ref={assetInput}
            id="node-assets"
            type="file"
            multiple
            accept={IMAGE_TYPES}
            className="sr-only"
            disabled={!canManage || uploading}
            onChange={() => readFiles(assetInput.current, 'assets')}
          />
          <div className="flex flex-wrap items-center gap-2">
            <Button
              size="sm"
              variant="outline"
              isDisabled={!canManage || uploading}
              onPress={() => assetInput.current?.click()}
            >
              <ImagePlus data-icon="inline-start" />
              选择素材
            </Button>
            {form.assetFileIds.length === 0 ? (
              <span className="text-xs text-muted-foreground">未绑定说明素材</span>
            ) : null}
            {form.assetFileIds.map((id) => (
              <TooltipTrigger key={id}>
                <Button
                  size="xs"
                  variant="secondary"
                  className="max-w-32 truncate"
                  isDisabled={!canManage}
                  onPress={() => onForm({ assetFileIds: form.assetFileIds.filter((asset) => asset !== id) })}
                >
                  {id}
                </Button>
                <TooltipContent>点击移除</TooltipContent>
              </TooltipTrigger>
            ))}
          </div>
        </FormField>
      </div>
      <div className="grid gap-3 sm:grid-cols-3">
        <SwitchField label="属性启用状态" caption={`${statusLabel(form.status)} · 停用后前端不可选`}>
          <Switch
            aria-label="属性启用状态"
            isSelected={form.status === 'ENABLED'}
            onChange={(on) => onForm({ status: on ? 'ENABLED' : 'DISABLED' })}
          />
        </SwitchField>
        <SwitchField label="定制下单必选" caption={group ? '分组模式不可必选' : '用户定制订单时必填'}>
          <Switch
            aria-label="定制下单必选"
            isDisabled={group}
            isSelected={form.requiredOnCustomOrder}
            onChange={(requiredOnCustomOrder) => onForm({ requiredOnCustomOrder })}
          />
        </SwitchField>
        <SwitchField label="打手匹配方式" caption={dictionaryLabel(behaviors, form.matchingBehavior)}>
          <Switch
            isSelected={form.matchingBehavior === 'MATCH_REQUIRED'}
            onChange={(on) => onForm({ matchingBehavior: on ? 'MATCH_REQUIRED' : 'INFORMATIONAL' })}
          >
            严格匹配
          </Switch>
        </SwitchField>
      </div>
      <div className="flex flex-col gap-2">
        <p className="text-sm font-medium">绑定服务类型</p>
        <p className="text-xs text-muted-foreground">
          每个属性节点可绑定多个服务类型；游戏启用时，游戏自身或任一属性需绑定已启用服务类型。
        </p>
        <SelectionList
          label="绑定服务类型"
          filter={typeFilter}
          onFilter={setTypeFilter}
          placeholder="筛选服务类型..."
          items={shownTypes.map((type) => ({
            id: type.documentId,
            primary: type.name,
            secondary: type.code,
          }))}
          allIds={types.map((type) => type.documentId)}
          selected={form.serviceTypeIds}
          onChange={(serviceTypeIds) => onForm({ serviceTypeIds })}
          emptyText="未找到匹配的服务类型"
          isDisabled={!canManage}
        />
        <p className="text-xs text-muted-foreground">已绑定 {form.serviceTypeIds.length} 个服务类型</p>
      </div>
      <footer className="flex flex-wrap items-center justify-between gap-2 border-t pt-3">
        <div className="flex gap-2">
          {editing && canManage ? (
            <>
              <Button size="sm" variant="outline" onPress={() => onAddChild(editing)}>
                为此属性添加子节点
              </Button>
              <Button size="sm" variant="destructive" onPress={() => onDelete(editing)}>
                删除此属性
              </Button>
            </>
          ) : null}
        </div>
        <div className="flex gap-2">
          <Button variant="outline" onPress={onClose}>
            取消
          </Button>
          <Button isDisabled={busy || !canManage} onPress={onSubmit}>
            <Spinner busy={busy} />
            {editing ? '保存属性修改' : '创建属性'}
          </Button>
        </div>
      </footer>
      {saving ? <span className="sr-only">正在保存</span> : null}
    </div>
  );
}

function SwitchField({ label, caption, children }: { label: string; caption: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1 rounded-md border p-3">
      <span className="text-sm font-medium">{label}</span>
      {children}
      <span className="text-xs text-muted-foreground">{caption}</span>
    </div>
  );
}
