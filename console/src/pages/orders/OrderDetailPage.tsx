// One order in full: the people, money and progress at a glance, product and requirement,
// order-form values with an audited reveal, history, acceptance and after-sales, the latest
// progress and completion with their files, notes, the team, the settlement preview and the
// status timeline.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type ReactNode } from 'react';
import { useNavigate, useParams } from 'react-router';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Card, CardContent, CardHeader, CardTitle } from '@/components/ui/card';
import { CopyButton } from '@/components/ui/copy-button';
import { formatAdminTime } from '@/api/admin-time';
import { DictionaryLabel } from '@/dictionaries/DictionaryLabel';
import { useServerNow } from '@/hooks/use-server-now';
import { formatCents, formatDateTime } from '@/lib/format';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import { CompletionReviewDialog } from './AcceptanceDialogs';
import { submissionFromOrder } from './acceptance-model';
import { BusinessFileEvidenceList } from './BusinessFileEvidenceList';
import { DispatchDialogHost, orderDetailKey } from './DispatchDialogs';
import { firstDialogAction, resolveOrderActions, type DispatchActionId } from './dispatch-model';
import {
  describeAttachments,
  formatTimelineActorLine,
  getAssignmentChangeLabel,
  getOrderLifecycleSummaries,
  mergeBusinessFiles,
  type BusinessFile,
} from './order-detail-model';
import { orderStatusTone } from './order-statuses';
import type { OrderRecord, ProviderSummary } from './order-types';
import { OrderStatusBadge } from './OrderStatusBadge';
import { orderOperations } from './orders-api';
import { SensitiveValueRevealDialog, type RevealTarget } from './SensitiveValueRevealDialog';
import { SettlementPreviewPanel, type SettlementPreview } from './SettlementPreviewPanel';
import { StartDirectConversationButton } from './StartDirectConversationButton';

export { getAssignmentChangeLabel, getOrderLifecycleSummaries, mergeBusinessFiles };

interface ServiceValue {
  documentId: string;
  label?: string;
  fieldKey?: string;
  fieldType?: string;
  value?: string | null;
  sensitive?: boolean;
  canReveal?: boolean;
  maskedValue?: string | null;
  files?: BusinessFile[];
}

function list<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

function object(value: unknown): Record<string, unknown> | undefined {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : undefined;
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() !== '' ? value : undefined;
}

function Section({
  title,
  badge,
  children,
  className,
}: {
  title: string;
  badge?: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  return (
    <Card className={className}>
      <CardHeader className="flex flex-row items-center justify-between gap-2">
        <CardTitle className="text-base">{title}</CardTitle>
        {badge}
      </CardHeader>
      <CardContent className="grid gap-3 text-sm">{children}</CardContent>
    </Card>
  );
}

function Initial({ name, fallback }: { name: string | null | undefined; fallback: string }) {
  return (
    <span className="grid size-9 shrink-0 place-items-center rounded-full bg-muted font-medium">
      {name?.trim()?.[0] ?? fallback}
    </span>
  );
}

function ProviderLine({ provider, copyLabel }: { provider: ProviderSummary; copyLabel: string }) {
  return (
    <span className="inline-flex flex-wrap items-center gap-1">
      <span className="font-medium">{provider.displayName ?? '已删除打手'}</span>
      {provider.serviceProviderNo ? (
        <>
          <CopyButton text={provider.serviceProviderNo} label={copyLabel} />
          <StartDirectConversationButton
            targetBusinessId={provider.serviceProviderNo}
            targetType="SERVICE_PROVIDER"
            targetDisplayName={provider.displayName}
          />
        </>
      ) : null}
    </span>
  );
}

export interface OrderDetailContentProps {
  order: OrderRecord;
  onReveal: (target: RevealTarget) => void;
  canAccessFiles: boolean;
}

const TIMELINE_TONES: Record<string, string> = {
  dispatch: 'bg-blue-500',
  done: 'bg-emerald-500',
  'after-sale': 'bg-rose-500',
  running: 'bg-sky-500',
  review: 'bg-amber-500',
  neutral: 'bg-muted-foreground/60',
};

function timelineTone(status: string | undefined): string {
  if (status === 'PENDING_QUOTE' || status === 'PENDING_OWNER_CONFIRMATION' || status === 'PENDING_PAYMENT')
    return 'bg-violet-500';
  if (status === 'CLOSED') return 'bg-slate-400';
  return TIMELINE_TONES[orderStatusTone(status)] ?? 'bg-muted-foreground/60';
}

/** The page's body, given the order, the reveal callback and whether files may be accessed. */
export function OrderDetailContent({ order, onReveal, canAccessFiles }: OrderDetailContentProps) {
  const now = useServerNow();
  const owner = order.owner;
  const assigned = order.assignedServiceProvider;
  const designated = order.designatedServiceProvider;
  const progress = object(order.progressSummary);
  const currentPercent = Number(progress?.currentPercent ?? order.progressPercent ?? 0);
  const latest = object(progress?.latestRecord);
  const requirement = object(order.requirement);
  const values = list<ServiceValue>(order.serviceValues);
  const history = list<Record<string, unknown>>(order.assignmentHistory);
  const timeline = list<Record<string, unknown>>(order.statusTimeline);
  const notes = list<Record<string, unknown>>(order.businessNotes);
  const participants = list<Record<string, unknown>>(order.serviceProviderParticipants);
  const completion = object(order.latestCompletionSubmission);
  const preview = object(order.settlementPreview) as SettlementPreview | undefined;
  const progressFiles = latest ? mergeBusinessFiles(list(latest.images), list(latest.attachments)) : [];

  return (
    <div className="grid gap-4">
      <div className="grid gap-4 md:grid-cols-2 xl:grid-cols-4">
        <Section title="下单老板" badge={<Badge variant="secondary">下单客户</Badge>}>
          <div className="flex items-center gap-3">
            <Initial name={owner?.nickname} fallback="客" />
            <div className="grid gap-1">
              <span className="inline-flex items-center gap-1 font-medium">
                {owner?.nickname ?? '—'}
                {owner?.ownerNo ? (
                  <>
                    <CopyButton text={owner.ownerNo} label="老板编号" />
                    <StartDirectConversationButton
                      targetBusinessId={owner.ownerNo}
                      targetType="OWNER"
                      targetDisplayName={owner.nickname}
                    />
                  </>
                ) : null}
              </span>
              <span className="text-xs text-muted-foreground">
                {owner ? owner.ownerNo : '老板信息未关联'}
              </span>
            </div>
          </div>
        </Section>
        <Section
          title="订单金额"
          badge={
            <Badge variant="outline">
              <DictionaryLabel code="ORDER_TYPE" value={text(order.orderType)} />
            </Badge>
          }
        >
          <strong className="text-xl">{formatCents(text(order.orderAmountMinor))}</strong>
          <span className="text-xs text-muted-foreground">
            模式：
            <DictionaryLabel code="ORDER_FULFILLMENT_MODE" value={text(order.fulfillmentMode)} />
          </span>
        </Section>
        {assigned ? (
          <Section
            title="承接打手"
            badge={<Badge variant="secondary">{designated ? '老板指定' : '已派打手'}</Badge>}
          >
            <ProviderLine provider={assigned} copyLabel="打手编号" />
            <span className="text-xs text-muted-foreground">
              打手编号：{assigned.serviceProviderNo ?? '—'}
            </span>
          </Section>
        ) : (
          <Section title="当前状态" badge={<OrderStatusBadge status={order.status} />}>
            <span>更新于 {formatDateTime(text(order.updatedAt))}</span>
            <span className="text-xs text-muted-foreground">
              创建于 {formatDateTime(text(order.createdAt))}
            </span>
          </Section>
        )}
        {assigned ? (
          <Section title="履约进度" badge={<Badge variant="outline">{currentPercent}%</Badge>}>
            <div className="h-2 w-full overflow-hidden rounded-full bg-muted">
              <div
                className="h-full bg-sky-500"
                style={{ width: `${Math.min(100, Math.max(0, currentPercent))}%` }}
              />
            </div>
            <span className="text-xs text-muted-foreground">
              截止：{formatDateTime(text(order.serviceDeadlineAt) ?? text(order.deadlineAt))}
            </span>
          </Section>
        ) : (
          <Section
            title="打手分派"
            badge={<Badge variant="outline">{designated ? '老板指定' : '等待派单'}</Badge>}
          >
            {designated ? (
              <>
                <ProviderLine provider={designated} copyLabel="指定打手编号" />
                <span className="text-xs text-muted-foreground">
                  {designated.serviceProviderNo} · {designated.averageRating ?? '5.00'} ·{' '}
                  {designated.completedOrderCount ?? 0} 单完工
                </span>
              </>
            ) : (
              <>
                <span>尚未分派打手</span>
                <span className="text-xs text-muted-foreground">自由派单池流转中</span>
              </>
            )}
          </Section>
        )}
      </div>

      <div className="grid gap-4 xl:grid-cols-[minmax(0,2fr)_minmax(0,1fr)]">
        <div className="grid content-start gap-4">
          <Section title="商品与服务">
            <p>
              {text(order.gameName) ?? '未指定游戏'} · {text(order.serviceTypeName) ?? '标准服务'} ·{' '}
              <DictionaryLabel code="ORDER_FULFILLMENT_MODE" value={text(order.fulfillmentMode)} />
            </p>
            <p className="flex items-center gap-2">
              套餐类型：{text(order.packageName) ?? '标准基础套餐'}
              <Badge
                className={
                  order.orderType === 'STANDARD'
                    ? 'bg-emerald-100 text-emerald-700 dark:bg-emerald-400/10 dark:text-emerald-300'
                    : 'bg-violet-100 text-violet-700 dark:bg-violet-400/10 dark:text-violet-300'
                }
              >
                <DictionaryLabel code="ORDER_TYPE" value={text(order.orderType)} />
              </Badge>
            </p>
          </Section>
          <Section title="需求明细">
            <p>期望交付时间：{formatDateTime(text(requirement?.ownerExpectedAt))}</p>
            <p>目标结果：{text(requirement?.targetResult) ?? '—'}</p>
            {text(requirement?.description) ? <p>详细需求补充：{text(requirement?.description)}</p> : null}
          </Section>
          <Section title="下单资料" badge={<Badge variant="outline">共 {values.length} 项</Badge>}>
            {values.length === 0 ? <p className="text-muted-foreground">无下单资料</p> : null}
            {values.map((value) => {
              const files = list<BusinessFile>(value.files);
              const content =
                value.fieldType === 'IMAGE'
                  ? `${files.length} 个附件文件`
                  : value.sensitive
                    ? (text(value.maskedValue) ?? '••••••••（已脱敏）')
                    : (text(value.value) ?? '—');
              return (
                <div
                  key={value.documentId}
                  data-service-value={value.fieldKey}
                  className="grid gap-1 rounded-md border p-2"
                >
                  <div className="flex flex-wrap items-center gap-2">
                    <span className="font-medium">{value.label}</span>
                    <span className="font-mono text-xs text-muted-foreground">{value.fieldKey}</span>
                    {value.sensitive ? <Badge variant="destructive">敏感</Badge> : null}
                  </div>
                  <div className="flex flex-wrap items-center gap-2">
                    <span>{content}</span>
                    {value.sensitive && value.canReveal ? (
                      <Button
                        size="sm"
                        variant="outline"
                        onPress={() => onReveal({ documentId: value.documentId, label: value.label ?? '' })}
                      >
                        查看敏感信息
                      </Button>
                    ) : null}
                  </div>
                  {value.fieldType === 'IMAGE' && files.length > 0 ? (
                    <BusinessFileEvidenceList
                      files={files}
                      title={`${value.label ?? ''}附件`}
                      canAccess={canAccessFiles}
                      permissionMessage="当前账号没有查看订单需求附件的权限"
                    />
                  ) : null}
                </div>
              );
            })}
          </Section>
          <Section title="派单与改派历史" badge={<Badge variant="outline">{history.length} 次</Badge>}>
            {history.length === 0 ? <p className="text-muted-foreground">暂无派单记录</p> : null}
            {history.map((entry) => {
              const from = object(entry.fromServiceProvider) as ProviderSummary | undefined;
              const to = object(entry.toServiceProvider) as ProviderSummary | undefined;
              return (
                <div key={String(entry.sequence)} className="grid gap-1 rounded-md border p-2">
                  <div className="flex flex-wrap items-center gap-2">
                    <span className="font-mono">#{String(entry.sequence)}</span>
                    <DictionaryLabel code="ASSIGNMENT_ACTION" value={text(entry.action)} />
                    <span className="text-muted-foreground">
                      执行时进度 {String(entry.progressAtAction ?? 0)}%
                    </span>
                    <span className="ml-auto text-xs text-muted-foreground">
                      {formatDateTime(text(entry.appliedAt))}
                    </span>
                  </div>
                  <div className="flex flex-wrap items-center gap-2">
                    <span>{getAssignmentChangeLabel(from, to)}</span>
                    {to?.serviceProviderNo ? (
                      <CopyButton text={to.serviceProviderNo} label="新打手编号" />
                    ) : null}
                  </div>
                  {text(entry.reason) ? <span>原因：{text(entry.reason)}</span> : null}
                  {text(entry.newDeadlineAt) ? (
                    <span>调整后截止：{formatDateTime(text(entry.newDeadlineAt))}</span>
                  ) : null}
                </div>
              );
            })}
          </Section>
          <Section title="验收与售后摘要">
            <div className="grid gap-3 md:grid-cols-3">
              {getOrderLifecycleSummaries(order).map((summary) => (
                <div key={summary.key} className="grid content-start gap-1 rounded-md border p-2">
                  <span className="text-xs text-muted-foreground">{summary.title}</span>
                  <strong>
                    {summary.stateDictionaryCode ? (
                      <DictionaryLabel code={summary.stateDictionaryCode} value={summary.stateLabel} />
                    ) : (
                      summary.stateLabel
                    )}
                  </strong>
                  {summary.details.map((detail) => (
                    <span key={detail.label} className="text-xs">
                      {detail.label}：
                      {detail.dictionaryCode ? (
                        <DictionaryLabel code={detail.dictionaryCode} value={detail.value} />
                      ) : (
                        detail.value
                      )}
                    </span>
                  ))}
                </div>
              ))}
            </div>
          </Section>
          {latest ? (
            <Section
              title="最近履约动态"
              badge={
                <Badge variant="outline">{`${String(latest.previousPercent ?? 0)}% → ${String(latest.percent ?? 0)}%`}</Badge>
              }
            >
              <p className="flex flex-wrap items-center gap-2">
                <span>上报人：{text(latest.actorName) ?? '系统'}</span>
                <Badge variant="outline">
                  <DictionaryLabel code="PROGRESS_RECORD_TYPE" value={text(latest.recordType)} />
                </Badge>
                <span className="ml-auto text-xs text-muted-foreground">
                  {formatDateTime(text(latest.submittedAt))}
                </span>
              </p>
              {text(latest.description) ? <p>{text(latest.description)}</p> : null}
              <p className="text-xs text-muted-foreground">{describeAttachments(progressFiles)}</p>
              <BusinessFileEvidenceList
                files={progressFiles}
                title="履约进度附件"
                canAccess={canAccessFiles}
                permissionMessage="当前账号没有查看履约进度附件的权限"
              />
            </Section>
          ) : null}
          {completion ? (
            <Section
              title="最近完工申请"
              badge={
                <Badge variant="outline">
                  <DictionaryLabel code="COMPLETION_STATUS" value={text(completion.status)} />
                </Badge>
              }
            >
              <p className="flex flex-wrap gap-2">
                <span className="font-mono">{text(completion.submissionNo)}</span>
                <span className="text-muted-foreground">{formatDateTime(text(completion.submittedAt))}</span>
              </p>
              {text(completion.description) ? <p>{text(completion.description)}</p> : null}
              <BusinessFileEvidenceList
                files={list(completion.evidence)}
                title="完工凭证"
                emptyMessage="本次完工申请没有提交凭证"
                canAccess={canAccessFiles}
                permissionMessage="当前账号没有查看完工凭证的权限"
              />
            </Section>
          ) : null}
          {notes.length > 0 ? (
            <Section title="业务备注">
              {notes.map((note) => (
                <div key={String(note.documentId)} className="grid gap-1 rounded-md border p-2">
                  <p className="flex flex-wrap items-center gap-2">
                    <DictionaryLabel code="ORDER_NOTE_TYPE" value={text(note.noteType)} />
                    <span>{text(note.actorName) ?? '系统'}</span>
                    <span className="ml-auto text-xs text-muted-foreground">
                      {formatDateTime(text(note.createdAt))}
                    </span>
                  </p>
                  <p>{text(note.content)}</p>
                  <BusinessFileEvidenceList
                    files={list(note.attachments)}
                    title="业务备注附件"
                    emptyMessage="没有附件"
                    canAccess={canAccessFiles}
                    permissionMessage="当前账号没有查看业务备注附件的权限"
                  />
                </div>
              ))}
            </Section>
          ) : null}
        </div>
        <div className="grid content-start gap-4">
          <Section title="参与打手" badge={<Badge variant="outline">{participants.length} 人</Badge>}>
            {participants.length === 0 ? <p className="text-muted-foreground">尚未加入打手</p> : null}
            {participants.map((participant, index) => {
              const provider = object(participant.serviceProvider) as ProviderSummary | undefined;
              return (
                <div
                  key={provider?.documentId ?? index}
                  className="flex items-start gap-2 rounded-md border p-2"
                >
                  <Initial name={provider?.displayName} fallback="打" />
                  <div className="grid gap-1">
                    <span className="flex flex-wrap items-center gap-1">
                      {provider ? <ProviderLine provider={provider} copyLabel="打手编号" /> : '已删除打手'}
                      {participant.isLead ? <Badge>主打手</Badge> : null}
                    </span>
                    <span className="text-xs text-muted-foreground">
                      <DictionaryLabel
                        code="SERVICE_PROVIDER_PARTICIPATION_STATUS"
                        value={text(participant.status)}
                      />{' '}
                      · {provider?.averageRating ?? '5.00'} · {provider?.completedOrderCount ?? 0}单完工
                    </span>
                    <span className="text-xs text-muted-foreground">
                      加入：{formatDateTime(text(participant.joinedAt))}
                    </span>
                  </div>
                </div>
              );
            })}
          </Section>
          <Section title="分成结算预览">
            {preview?.calculation ? (
              <SettlementPreviewPanel preview={preview} />
            ) : (
              <p className="text-muted-foreground">暂无结算预览数据</p>
            )}
          </Section>
        </div>
      </div>
      <Section title="状态流转时间线" badge={<Badge variant="outline">{timeline.length} 节点</Badge>}>
        {timeline.length === 0 ? <p className="text-muted-foreground">暂无状态记录</p> : null}
        <ol className="grid gap-3">
          {timeline.map((node, index) => {
            const at = formatAdminTime(text(node.occurredAt), now);
            const toStatus = text(node.toStatus);
            return (
              <li key={String(node.sequence ?? index)} className="flex gap-3">
                <span
                  className={cn(
                    'mt-1.5 size-2.5 shrink-0 rounded-full',
                    timelineTone(toStatus),
                    index === 0 && 'animate-pulse',
                  )}
                />
                <div className="grid gap-0.5">
                  <span className="font-medium">
                    {text(node.fromStatus) ? (
                      <DictionaryLabel code="ORDER_STATUS" value={text(node.fromStatus)} />
                    ) : (
                      '订单创建'
                    )}{' '}
                    → <DictionaryLabel code="ORDER_STATUS" value={toStatus} />
                  </span>
                  <time
                    dateTime={at.dateTime}
                    title={at.full}
                    tabIndex={0}
                    className="text-xs text-muted-foreground"
                  >
                    {at.label}
                  </time>
                  <span className="text-xs">{formatTimelineActorLine(node.reason, node.actorName)}</span>
                </div>
              </li>
            );
          })}
        </ol>
      </Section>
    </div>
  );
}

function actionLabel(action: DispatchActionId): string {
  if (action === 'cancel-invitation') return '查看待确认邀请';
  if (action === 'correct-progress' || action === 'report-progress') return '履约进度处理';
  return '派单与履约处理';
}

export function OrderDetailPage() {
  const { orderId = '' } = useParams();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const permissions = usePermissions();
  const detail = useQuery({
    queryKey: orderDetailKey(orderId),
    queryFn: ({ signal }) => orderOperations.ordersGet(orderId, signal),
    enabled: orderId !== '',
  });
  const order = detail.data;
  // Both belong to the order they were opened on: another order starts with neither.
  const [reveal, setReveal] = useState<{ orderId: string; target: RevealTarget } | null>(null);
  const [dispatchFor, setDispatchFor] = useState<string | null>(null);
  const [reviewFor, setReviewFor] = useState<string | null>(null);
  const revealTarget = reveal?.orderId === orderId ? reveal.target : null;
  const dispatchOpen = dispatchFor === orderId;
  const canRead = permissions.has('order.read');
  const canSensitive = permissions.has('order.sensitive.read');
  const actions = resolveOrderActions(order, permissions.has);
  const dialogAction = canRead ? firstDialogAction(actions) : undefined;
  const completion = object(order?.latestCompletionSubmission);

  const onReveal = (target: RevealTarget) => {
    if (!canSensitive) {
      messageBus.warning('当前账号没有查看敏感资料的权限');
      return;
    }
    setReveal({ orderId, target });
  };

  return (
    <div className="grid gap-4 p-4" data-page="order-detail">
      <header className="flex flex-wrap items-center gap-3">
        <Button variant="ghost" size="sm" onPress={() => void navigate(-1)}>
          返回上一页
        </Button>
        <h1 className="text-lg font-semibold">订单详情</h1>
        {order ? <OrderStatusBadge status={order.status} /> : null}
        <span className="text-muted-foreground">
          {order ? order.title : '读取订单履约、验收与结算上下文'}
        </span>
        {order ? (
          <span className="inline-flex items-center gap-1 font-mono text-sm">
            {order.orderNo}
            <CopyButton text={order.orderNo} label="订单号" />
          </span>
        ) : null}
        <div className="ml-auto flex flex-wrap gap-2">
          {order && permissions.has('communication-center.read') ? (
            <Button
              variant="outline"
              size="sm"
              onPress={() =>
                void navigate(`/order-operations/communication-center?q=${encodeURIComponent(order.orderNo)}`)
              }
            >
              订单沟通
            </Button>
          ) : null}
          {order && canRead && actions.includes('REVIEW_COMPLETION') ? (
            <Button
              variant="outline"
              size="sm"
              onPress={() => setReviewFor(orderId)}
              data-pending-submission={completion?.status === 'PENDING_REVIEW' ? 'true' : undefined}
            >
              审核完工申请
            </Button>
          ) : null}
          {order && dialogAction ? (
            <Button size="sm" onPress={() => setDispatchFor(orderId)}>
              {actionLabel(dialogAction)}
            </Button>
          ) : null}
          <Button
            variant="outline"
            size="sm"
            isDisabled={detail.isFetching}
            onPress={() => void detail.refetch()}
          >
            刷新详情
          </Button>
        </div>
      </header>
      {detail.isPending && orderId !== '' ? <p className="text-muted-foreground">正在读取订单详情…</p> : null}
      {detail.isError ? (
        <div
          role="alert"
          className="grid justify-items-start gap-2 rounded-md border border-destructive/40 p-4"
        >
          <strong>订单详情读取失败</strong>
          <span className="text-sm">{detail.error instanceof Error ? detail.error.message : ''}</span>
          <Button size="sm" variant="outline" onPress={() => void detail.refetch()}>
            重新加载
          </Button>
        </div>
      ) : null}
      {order ? <OrderDetailContent order={order} onReveal={onReveal} canAccessFiles={canSensitive} /> : null}
      <SensitiveValueRevealDialog
        key={orderId}
        orderId={order?.documentId}
        orderVersion={order?.version}
        target={revealTarget}
        onClose={() => setReveal(null)}
        onStale={() => void queryClient.invalidateQueries({ queryKey: orderDetailKey(orderId) })}
      />
      {order && reviewFor === orderId ? (
        <CompletionReviewDialog
          submission={submissionFromOrder(order)}
          canAccessFiles={canSensitive}
          onOpenChange={(open) => setReviewFor(open ? orderId : null)}
          onQueueRefresh={() => void detail.refetch()}
        />
      ) : null}
      {order && dialogAction && dispatchOpen ? (
        <DispatchDialogHost
          order={order}
          defaultAction={dialogAction}
          onOpenChange={(open) => setDispatchFor(open ? orderId : null)}
        />
      ) : null}
    </div>
  );
}
