// The notification centre: the operator's inbox and the announcement management, as tabs
// chosen by permission.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { Plus, RefreshCw } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { ListSearchActions } from '@/components/ui/list-page-parts';
import { PageHeader } from '@/components/ui/page-header';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '@/components/ui/tabs';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { DictionaryBadge, DictionaryLabel, DictionarySelect } from '@/dictionaries';
import { formatDateTime } from '@/lib/format';
import { DEFAULT_PAGE_SIZE, useClampPage } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { usePermissions } from '@/permissions/permission-store';
import { PagedList } from './PagedList';
import { AnnouncementCommandDialog, AnnouncementEditorDialog } from './AnnouncementDialogs';
import { NotificationInbox, useInboxList } from './NotificationInbox';
import { emptyInboxFilter, inboxTabLabel, type InboxFilter } from './notification-inbox-model';
import { notificationViews, type Announcement, type NotificationView } from './announcement-model';
import { announcementKeys, listAnnouncements } from './announcements-api';

interface AnnouncementFilter {
  audience: string;
  status: string;
}
const emptyFilter: AnnouncementFilter = { audience: 'ALL_FILTER', status: 'ALL' };
const statusTone: Record<string, string> = {
  PUBLISHED: 'border-emerald-500/40 bg-emerald-500/10 text-emerald-700 dark:text-emerald-300',
  DRAFT: 'border-amber-500/40 bg-amber-500/10 text-amber-700 dark:text-amber-300',
  CANCELLED: 'text-muted-foreground',
};

function AnnouncementsView({
  page,
  pageSize,
  setPage,
  setPageSize,
}: {
  page: number;
  pageSize: number;
  setPage: (p: number) => void;
  setPageSize: (s: number) => void;
}) {
  const [draft, setDraft] = useState<AnnouncementFilter>(emptyFilter);
  const [filter, setFilter] = useState<AnnouncementFilter>(emptyFilter);
  const [editing, setEditing] = useState<{ announcement: Announcement | null } | null>(null);
  const [command, setCommand] = useState<{
    announcement: Announcement;
    command: 'publish' | 'cancel';
  } | null>(null);
  const list = useQuery({
    queryKey: announcementKeys.list(filter, page, pageSize),
    queryFn: ({ signal }) =>
      listAnnouncements(
        {
          page,
          pageSize,
          audience: filter.audience === 'ALL_FILTER' ? undefined : filter.audience,
          status: filter.status === 'ALL' ? undefined : filter.status,
        },
        signal,
      ),
    refetchInterval: 60_000,
    meta: { suppressGlobalError: true },
  });
  useClampPage(list.data?.pageCount, page, setPage);
  const columns: ColumnDef<Announcement>[] = [
    {
      id: 'no',
      header: '公告编号',
      cell: ({ row }) => <span className="font-mono text-xs">{row.original.announcementNo}</span>,
    },
    {
      id: 'title',
      header: '标题 / 摘要',
      cell: ({ row }) => (
        <span className="flex max-w-md flex-col">
          <span className="font-medium">{row.original.title}</span>
          <span className="line-clamp-2 text-xs text-muted-foreground">{row.original.summary}</span>
        </span>
      ),
    },
    {
      id: 'audience',
      header: '受众',
      cell: ({ row }) => <DictionaryLabel code="ANNOUNCEMENT_AUDIENCE" value={row.original.audience} />,
    },
    {
      id: 'priority',
      header: '优先级',
      cell: ({ row }) => (
        <DictionaryBadge
          code="NOTIFICATION_PRIORITY"
          value={row.original.priority}
          variant={row.original.priority === 'HIGH' ? 'destructive' : 'outline'}
        />
      ),
    },
    {
      id: 'status',
      header: '状态 / 版本',
      cell: ({ row }) => (
        <span className="flex items-center gap-1">
          <Badge variant="outline" className={statusTone[row.original.status]}>
            <DictionaryLabel code="ANNOUNCEMENT_STATUS" value={row.original.status} />
          </Badge>
          <span className="text-xs text-muted-foreground">{`v${row.original.version}`}</span>
        </span>
      ),
    },
    {
      id: 'publish',
      header: '发布时间',
      cell: ({ row }) => (row.original.publishAt ? formatDateTime(row.original.publishAt) : '—'),
    },
    {
      id: 'expiry',
      header: '失效 / 更新时间',
      cell: ({ row }) => (
        <span className="flex flex-col text-xs">
          <span>{row.original.expiresAt ? formatDateTime(row.original.expiresAt) : '长期有效'}</span>
          <span className="text-muted-foreground">{`更新 ${row.original.updatedAt ? formatDateTime(row.original.updatedAt) : '—'}`}</span>
        </span>
      ),
    },
    {
      id: 'actions',
      header: '操作',
      cell: ({ row }) => {
        const a = row.original;
        return (
          <span className="flex gap-1">
            {a.status === 'DRAFT' ? (
              <>
                <TooltipTrigger>
                  <Button variant="outline" size="sm" onPress={() => setEditing({ announcement: a })}>
                    编辑公告
                  </Button>
                  <TooltipContent>编辑草稿</TooltipContent>
                </TooltipTrigger>
                <Button size="sm" onPress={() => setCommand({ announcement: a, command: 'publish' })}>
                  发布公告
                </Button>
              </>
            ) : (
              <TooltipTrigger>
                <Button variant="outline" size="sm" onPress={() => setEditing({ announcement: a })}>
                  查看公告
                </Button>
                <TooltipContent>查看详情</TooltipContent>
              </TooltipTrigger>
            )}
            {a.status !== 'CANCELLED' && (
              <TooltipTrigger>
                <Button
                  variant="ghost"
                  size="sm"
                  onPress={() => setCommand({ announcement: a, command: 'cancel' })}
                >
                  取消公告
                </Button>
                <TooltipContent>取消并保留记录</TooltipContent>
              </TooltipTrigger>
            )}
          </span>
        );
      },
    },
  ];
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2">
        <DictionarySelect
          aria-label="公告状态"
          className="w-40"
          code="ANNOUNCEMENT_STATUS"
          prependOptions={[{ value: 'ALL', label: '全部状态' }]}
          value={draft.status}
          onValueChange={(v) => setDraft({ ...draft, status: v ?? 'ALL' })}
        />
        <DictionarySelect
          aria-label="目标受众"
          className="w-40"
          code="ANNOUNCEMENT_AUDIENCE"
          prependOptions={[{ value: 'ALL_FILTER', label: '全部受众' }]}
          value={draft.audience}
          onValueChange={(v) => setDraft({ ...draft, audience: v ?? 'ALL_FILTER' })}
        />
        <ListSearchActions
          onSearch={() => {
            setFilter(draft);
            setPage(1);
          }}
          onReset={() => {
            setDraft(emptyFilter);
            setFilter(emptyFilter);
            setPage(1);
          }}
        />
        <span className="text-xs text-muted-foreground">发布后不可编辑；取消用于替代删除并保留审计</span>
        <Button className="ml-auto" onPress={() => setEditing({ announcement: null })}>
          <Plus data-icon="inline-start" />
          创建公告
        </Button>
        <Button variant="outline" size="icon" aria-label="刷新通知中心" onPress={() => void list.refetch()}>
          <RefreshCw className={cn(list.isFetching && 'animate-spin')} />
        </Button>
      </div>
      <PagedList
        query={list}
        readingText="正在读取公告…"
        failureText="公告读取失败"
        ariaLabel="公告管理"
        columns={columns}
        emptyText="当前筛选条件下暂无公告"
        getRowId={(row) => row.documentId}
        footerId="notification-announcements"
        noun="条公告"
        page={1}
        pageSize={pageSize}
        onPageChange={setPage}
        onPageSizeChange={setPageSize}
      />
      {editing && (
        <AnnouncementEditorDialog announcement={editing.announcement} onClose={() => setEditing(null)} />
      )}
      {command && (
        <AnnouncementCommandDialog
          announcement={command.announcement}
          command={command.command}
          onClose={() => setCommand(null)}
        />
      )}
    </div>
  );
}

export function NotificationCenterPage() {
  const permissions = usePermissions();
  const { views, initial } = notificationViews(
    permissions.has('notification-center.read'),
    permissions.has('notification-center.publish'),
  );
  const [chosen, setChosen] = useState<NotificationView | null>(null);
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(DEFAULT_PAGE_SIZE);
  const [inboxFilter, setInboxFilter] = useState<InboxFilter>(emptyInboxFilter);
  const view = chosen !== null && views.includes(chosen) ? chosen : initial;
  const inbox = useInboxList(inboxFilter, page, pageSize, view === 'inbox');
  if (view === null) {
    return <p className="p-6 text-sm text-muted-foreground">当前账号没有通知中心权限</p>;
  }
  return (
    <section aria-label="通知中心" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader title="通知中心" description="实时广播仅作提示，刷新后的持久收件箱是最终结果" />
      <Tabs
        selectedKey={view}
        onSelectionChange={(key) => {
          setChosen(key as NotificationView);
          setPage(1);
        }}
      >
        <TabsList aria-label="通知中心视图" variant="line">
          {views.includes('inbox') && (
            <TabsTrigger id="inbox">{inboxTabLabel(inbox.data?.unreadCount ?? 0)}</TabsTrigger>
          )}
          {views.includes('announcements') && <TabsTrigger id="announcements">公告管理</TabsTrigger>}
        </TabsList>
        {views.includes('inbox') && (
          <TabsContent id="inbox">
            <NotificationInbox
              list={inbox}
              applied={inboxFilter}
              onApply={(filter) => {
                setInboxFilter(filter);
                setPage(1);
              }}
              page={page}
              pageSize={pageSize}
              setPage={setPage}
              setPageSize={setPageSize}
            />
          </TabsContent>
        )}
        {views.includes('announcements') && (
          <TabsContent id="announcements">
            <AnnouncementsView page={page} pageSize={pageSize} setPage={setPage} setPageSize={setPageSize} />
          </TabsContent>
        )}
      </Tabs>
    </section>
  );
}
