// The operations centre: the server's health, business users by number, and dead outbox
// events with their manual retry.
import { useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { CircleCheck, CircleX, LoaderCircle, RefreshCw } from 'lucide-react';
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
import { PageHeader } from '@/components/ui/page-header';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '@/components/ui/tabs';
import { Textarea } from '@/components/ui/textarea';
import { DictionaryBadge, DictionaryLabel } from '@/dictionaries';
import { formatDateTime } from '@/lib/format';
import { DEFAULT_PAGE_SIZE } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import { PagedList } from './PagedList';
import { checkHealth } from '@/pages/home/home-api';
import { aggregateBusinessNoLabel, checkRetryReason } from './policy-model';
import {
  listDeadOutboxEvents,
  lookupUser,
  retryOutboxEvent,
  systemKeys,
  type DeadOutboxEvent,
} from './system-api';

function Health() {
  const health = useQuery({
    queryKey: systemKeys.health,
    queryFn: ({ signal }) => checkHealth(signal),
    refetchInterval: 30_000,
  });
  const state = health.isPending ? 'checking' : health.data ? 'online' : 'unreachable';
  return (
    <span className="flex items-center gap-1 text-sm" data-health={state}>
      {state === 'checking' ? (
        <LoaderCircle className="size-4 animate-spin" />
      ) : state === 'online' ? (
        <CircleCheck className="size-4 text-emerald-600" />
      ) : (
        <CircleX className="size-4 text-destructive" />
      )}
      {`Strapi ${state === 'checking' ? '检查中' : state === 'online' ? '在线' : '不可达'}`}
    </span>
  );
}

function UserLookup({ canRead }: { canRead: boolean }) {
  const [draft, setDraft] = useState('');
  const [number, setNumber] = useState<string | null>(null);
  const user = useQuery({
    queryKey: systemKeys.user(number ?? ''),
    queryFn: ({ signal }) => lookupUser(number ?? '', signal),
    enabled: number !== null,
    retry: false,
    meta: { suppressGlobalError: true },
  });
  const data = user.data;
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-2">
        <Input
          aria-label="业务编号"
          className="w-64"
          placeholder="输入老板 V 号或打手 D 号"
          value={draft}
          onChange={(event) => setDraft(event.target.value.toUpperCase())}
        />
        <Button isDisabled={draft.trim() === '' || !canRead} onPress={() => setNumber(draft.trim())}>
          查询
        </Button>
        <Button
          variant="outline"
          onPress={() => {
            setDraft('');
            setNumber(null);
          }}
        >
          重置
        </Button>
      </div>
      {number === null ? (
        <p className="text-sm text-muted-foreground">输入业务编号开始查询</p>
      ) : user.isPending ? (
        <p className="text-sm text-muted-foreground">正在查询…</p>
      ) : user.isError || !data ? (
        <p className="text-sm text-muted-foreground">未找到该业务用户，或当前账号无权查看</p>
      ) : (
        <div className="flex flex-col gap-2 rounded-lg border p-4" aria-label="业务用户">
          <h3 className="flex items-center gap-2 font-semibold">
            {data.profile.displayName ?? data.businessNo}
            <DictionaryBadge code="ACCOUNT_TYPE" value={data.accountType} variant="outline" />
            {data.blocked !== undefined && (
              <Badge variant={data.blocked ? 'destructive' : 'secondary'}>
                {data.blocked ? '已禁用' : '正常'}
              </Badge>
            )}
          </h3>
          <dl className="grid grid-cols-4 gap-2 text-sm">
            <div>
              <dt className="text-xs text-muted-foreground">业务编号</dt>
              <dd className="font-mono">{data.businessNo}</dd>
            </div>
            <div>
              <dt className="text-xs text-muted-foreground">账号类型</dt>
              <dd>
                <DictionaryLabel code="ACCOUNT_TYPE" value={data.accountType} />
              </dd>
            </div>
            <div>
              <dt className="text-xs text-muted-foreground">订单数</dt>
              <dd>{data.orderCount ?? '—'}</dd>
            </div>
            <div>
              <dt className="text-xs text-muted-foreground">进行中订单</dt>
              <dd>{data.activeOrderCount ?? '—'}</dd>
            </div>
          </dl>
          <p className="text-xs text-muted-foreground">资料快照</p>
          <pre className="rounded-md bg-muted p-3 font-mono text-xs whitespace-pre-wrap">
            {JSON.stringify(data.profile, null, 2)}
          </pre>
        </div>
      )}
    </div>
  );
}

function RetryDialog({ event, onClose }: { event: DeadOutboxEvent; onClose: () => void }) {
  const queryClient = useQueryClient();
  const [reason, setReason] = useState('');
  const retry = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () => retryOutboxEvent(event.documentId, reason),
    onSuccess: async () => {
      messageBus.success('事件已重新进入投递队列');
      await queryClient.invalidateQueries({ queryKey: ['operations', 'outbox'] });
      onClose();
    },
    onError: (error) =>
      messageBus.error(error instanceof Error && error.message ? error.message : '事件重试失败'),
  });
  return (
    <Dialog open onOpenChange={(open) => !open && !retry.isPending && onClose()}>
      <DialogContent dismissable={!retry.isPending}>
        <DialogHeader>
          <DialogTitle>重试 Outbox 事件</DialogTitle>
          <DialogDescription>只改变投递状态，事件类型和业务负载保持不可变。</DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          <FormField id="retry-event" label="事件 ID">
            <Input id="retry-event" value={event.eventId ?? event.documentId} readOnly />
          </FormField>
          <FormField id="retry-reason" label="重试原因">
            <Textarea
              id="retry-reason"
              value={reason}
              maxLength={3000}
              onChange={(e) => setReason(e.target.value)}
            />
          </FormField>
          <p className="text-xs text-muted-foreground">
            请填写 5 至 3000 个字符，作为本次人工重试的审计依据。
          </p>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={retry.isPending} onPress={onClose}>
            取消
          </Button>
          <Button
            isDisabled={checkRetryReason(reason) !== undefined || retry.isPending}
            onPress={() => retry.mutate()}
          >
            确认重试
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function DeadEvents() {
  const [draft, setDraft] = useState('');
  const [eventType, setEventType] = useState('');
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(DEFAULT_PAGE_SIZE);
  const [target, setTarget] = useState<DeadOutboxEvent | null>(null);
  const list = useQuery({
    queryKey: systemKeys.outbox(eventType, page, pageSize),
    queryFn: ({ signal }) =>
      listDeadOutboxEvents({ eventType: eventType || undefined, page, pageSize }, signal),
  });
  const columns: ColumnDef<DeadOutboxEvent>[] = [
    {
      id: 'id',
      header: '事件 ID',
      cell: ({ row }) => (
        <span className="font-mono text-xs">{row.original.eventId ?? row.original.documentId}</span>
      ),
    },
    {
      id: 'type',
      header: '事件类型',
      cell: ({ row }) => (
        <span className="flex flex-col">
          <span>{row.original.eventLabel ?? row.original.eventType}</span>
          <span className="font-mono text-xs text-muted-foreground">{row.original.eventType}</span>
        </span>
      ),
    },
    {
      id: 'aggregate',
      header: '聚合对象',
      cell: ({ row }) => (
        <span className="flex flex-col">
          <span>{row.original.aggregateLabel ?? row.original.aggregateType}</span>
          <span className="text-xs text-muted-foreground">{aggregateBusinessNoLabel(row.original)}</span>
        </span>
      ),
    },
    {
      id: 'status',
      header: '状态 / 次数',
      cell: ({ row }) => (
        <span className="flex items-center gap-1">
          <DictionaryBadge code="OUTBOX_STATUS" value={row.original.status} variant="destructive" />
          {row.original.attempts ?? 0}
        </span>
      ),
    },
    {
      id: 'failure',
      header: '失败摘要',
      cell: ({ row }) => (
        <span className="flex flex-col">
          <span>{row.original.failureSummary ?? '—'}</span>
          <span className="font-mono text-xs text-muted-foreground">{row.original.failureCode}</span>
        </span>
      ),
    },
    {
      id: 'updated',
      header: '更新时间',
      cell: ({ row }) => formatDateTime(row.original.updatedAt ?? row.original.createdAt),
    },
    {
      id: 'retry',
      header: '操作',
      cell: ({ row }) => (
        <Button variant="outline" size="sm" onPress={() => setTarget(row.original)}>
          重试
        </Button>
      ),
    },
  ];
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-2">
        <Input
          aria-label="事件类型代码（可选）"
          className="w-72"
          placeholder="输入事件类型代码，如 ORDER_COMPLETED"
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
        />
        <Button
          onPress={() => {
            setEventType(draft.trim());
            setPage(1);
          }}
        >
          查询
        </Button>
        <Button
          variant="outline"
          onPress={() => {
            setDraft('');
            setEventType('');
            setPage(1);
          }}
        >
          重置
        </Button>
        <Button variant="outline" size="icon" aria-label="刷新异常事件" onPress={() => void list.refetch()}>
          <RefreshCw className={cn(list.isFetching && 'animate-spin')} />
        </Button>
      </div>
      <PagedList
        query={list}
        readingText="正在读取异常事件…"
        failureText="异常事件读取失败"
        ariaLabel="异常事件"
        columns={columns}
        emptyText="暂无已终止的事件"
        getRowId={(row) => row.documentId}
        footerId="outbox-dead"
        noun="个异常事件"
        page={1}
        pageSize={pageSize}
        onPageChange={setPage}
        onPageSizeChange={setPageSize}
      />
      {target && <RetryDialog event={target} onClose={() => setTarget(null)} />}
    </div>
  );
}

export function OperationsCenterPage() {
  const permissions = usePermissions();
  const canManage = permissions.has('system.manage');
  const [tab, setTab] = useState<string>('users');
  return (
    <section aria-label="运维中心" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="运维中心"
        description="服务健康、业务用户查询与投递失败事件的人工重试。"
        actions={<Health />}
      />
      <Tabs selectedKey={tab} onSelectionChange={(key) => setTab(String(key))}>
        <TabsList aria-label="运维中心视图" variant="line">
          <TabsTrigger id="users">用户查询</TabsTrigger>
          <TabsTrigger id="events" isDisabled={!canManage}>
            异常事件
          </TabsTrigger>
        </TabsList>
        <TabsContent id="users">
          <UserLookup canRead={permissions.has('user.read')} />
        </TabsContent>
        <TabsContent id="events">{canManage && <DeadEvents />}</TabsContent>
      </Tabs>
    </section>
  );
}
