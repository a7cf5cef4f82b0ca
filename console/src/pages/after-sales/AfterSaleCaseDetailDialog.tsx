// 售后工单完整详情: the case on the left, its whole trail on the right, and the actions the
// operator may take from here, each opening the action dialog for the loaded case.
import type { ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import {
  FileCheck2Icon,
  FlagIcon,
  HandshakeIcon,
  LoaderCircleIcon,
  ScaleIcon,
  ShieldAlertIcon,
} from 'lucide-react';
import { isApiError } from '@/api/api-error';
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
import { dictionaryLabel, useDictionary } from '@/dictionaries';
import { DictionaryBadge } from '@/dictionaries/DictionaryBadge';
import { formatCents, formatDateTime } from '@/lib/format';
import { cn } from '@/lib/utils';
import { usePermissions } from '@/permissions/permission-store';
import { afterSales, afterSalesKeys } from './after-sales-api';
import {
  caseVersion,
  isAccepted,
  recordTypeTone,
  trailNodes,
  visibilityTone,
  type ActionKind,
  type Tone,
  type TrailNode,
} from './after-sales-model';
import type { AfterSaleCase } from './after-sales-types';
import { AfterSaleEvidence } from './AfterSaleEvidence';

const TONES: Record<Tone, string> = {
  amber: 'border-amber-500/40 bg-amber-500/10 text-amber-700 dark:text-amber-300',
  violet: 'border-violet-500/40 bg-violet-500/10 text-violet-700 dark:text-violet-300',
  green: 'border-emerald-500/40 bg-emerald-500/10 text-emerald-700 dark:text-emerald-300',
  sky: 'border-sky-500/40 bg-sky-500/10 text-sky-700 dark:text-sky-300',
  teal: 'border-teal-500/40 bg-teal-500/10 text-teal-700 dark:text-teal-300',
  slate: 'border-slate-500/40 bg-slate-500/10 text-slate-700 dark:text-slate-300',
  orange: 'border-orange-500/40 bg-orange-500/10 text-orange-700 dark:text-orange-300',
  indigo: 'border-indigo-500/40 bg-indigo-500/10 text-indigo-700 dark:text-indigo-300',
};

interface ActionButton {
  kind: ActionKind;
  label: string;
  permission: string;
  shown: (item: AfterSaleCase) => boolean;
}

const ACTIONS: ActionButton[] = [
  {
    kind: 'accept',
    label: '受理认领工单',
    permission: 'after-sale.manage',
    shown: (item) => !isAccepted(item),
  },
  { kind: 'record', label: '追加调查记录', permission: 'after-sale.manage', shown: () => true },
  { kind: 'decision', label: '非退款结案判定', permission: 'after-sale.manage', shown: () => true },
  { kind: 'refund', label: '发起退款方案决策', permission: 'after-sale.refund-decision', shown: () => true },
  {
    kind: 'approval',
    label: '财务二审审批',
    permission: 'financial.dual-approve',
    shown: (item) => item.status === 'AWAITING_SECOND_APPROVAL',
  },
];

function Row({ name, children }: { name: string; children: ReactNode }) {
  return (
    <div className="flex min-w-0 items-center gap-2 text-sm">
      <span className="shrink-0 text-muted-foreground">{name}</span>
      <span className="flex min-w-0 items-center gap-1">{children}</span>
    </div>
  );
}

export interface AfterSaleCaseDetailDialogProps {
  caseId: string;
  onClose: () => void;
  onAction: (kind: ActionKind, item: AfterSaleCase) => void;
}

export function AfterSaleCaseDetailDialog({ caseId, onClose, onAction }: AfterSaleCaseDetailDialogProps) {
  const permissions = usePermissions();
  const detail = useQuery({
    queryKey: afterSalesKeys.detail(caseId),
    queryFn: ({ signal }) => afterSales.detail(caseId, signal),
  });
  const item = detail.data;
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="sm:max-w-6xl">
        <DialogHeader>
          <DialogTitle>售后工单完整详情</DialogTitle>
          <DialogDescription>查看售后案情全貌、客户诉求证据与多方流转处理轨迹。</DialogDescription>
        </DialogHeader>
        <DialogBody>
          {detail.isPending ? (
            <div
              role="status"
              className="flex min-h-60 items-center justify-center gap-2 text-sm text-muted-foreground"
            >
              <LoaderCircleIcon aria-hidden className="size-4 animate-spin motion-reduce:animate-none" />
              正在读取售后工单…
            </div>
          ) : detail.isError || !item ? (
            <div role="alert" className="flex min-h-60 flex-col items-center justify-center gap-2 text-sm">
              <p>
                {isApiError(detail.error) && detail.error.message ? detail.error.message : '售后工单读取失败'}
              </p>
              <Button size="sm" variant="outline" onPress={() => void detail.refetch()}>
                重试
              </Button>
            </div>
          ) : (
            <CaseBody item={item} canSeeEvidence={permissions.has('order.sensitive.read')} />
          )}
        </DialogBody>
        <DialogFooter className="sm:flex-wrap">
          <Button variant="outline" onPress={onClose}>
            关闭
          </Button>
          {item &&
            ACTIONS.filter((action) => action.shown(item)).map((action) => (
              <Button
                key={action.kind}
                variant={action.kind === 'refund' || action.kind === 'approval' ? 'default' : 'secondary'}
                isDisabled={!permissions.has(action.permission)}
                onPress={() => onAction(action.kind, item)}
              >
                {action.label}
              </Button>
            ))}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function CaseBody({ item, canSeeEvidence }: { item: AfterSaleCase; canSeeEvidence: boolean }) {
  const issues = useDictionary('AFTER_SALE_ISSUE_TYPE');
  const issueLabel = dictionaryLabel(issues, item.issueType) || null;
  const nodes = trailNodes(item, issueLabel);
  const accepted = isAccepted(item);
  return (
    <div className="grid gap-4 lg:grid-cols-[minmax(0,2fr)_minmax(0,3fr)]">
      <section aria-label="售后工单信息" className="flex flex-col gap-3">
        <div className="flex flex-col gap-3 rounded-lg border p-4">
          <div className="flex flex-wrap items-center gap-2">
            <h4 className="text-sm font-semibold">售后工单标识</h4>
            <Badge variant="outline">{`v${caseVersion(item)}`}</Badge>
            <Badge
              variant={accepted ? 'secondary' : 'outline'}
              className={cn(!accepted && 'border-amber-500/50 text-amber-700 dark:text-amber-300')}
            >
              {accepted
                ? `已受理${item.assignedAdminNameSnapshot ? `(${item.assignedAdminNameSnapshot})` : ''}`
                : '待受理'}
            </Badge>
          </div>
          <Row name="售后单号：">
            <span className="font-mono">{item.caseNo || '—'}</span>
            <CopyButton text={item.caseNo ?? ''} label="售后单号" />
          </Row>
          <Row name="关联订单：">
            <span className="font-mono">{item.orderNo || '—'}</span>
            <CopyButton text={item.orderNo ?? ''} label="订单号" />
          </Row>
          <Row name="工单状态：">
            <DictionaryBadge code="AFTER_SALE_STATUS" value={item.status} variant="outline" />
          </Row>
          <Row name="问题类型：">{issueLabel || '未分类'}</Row>
          <Row name="责任客服：">{item.assignedAdminNameSnapshot || '未认领'}</Row>
          <Row name="提交时间：">{formatDateTime(item.openedAt)}</Row>
        </div>
        <div className="flex flex-col gap-2 rounded-lg border p-4">
          <h4 className="text-sm font-semibold">客户发起申诉说明</h4>
          <p className="text-sm whitespace-pre-wrap text-muted-foreground">
            {item.description || '客户未提供详细描述'}
          </p>
        </div>
        <div className="flex gap-2 rounded-lg border border-amber-500/40 bg-amber-500/10 p-4 text-amber-900 dark:text-amber-200">
          <ShieldAlertIcon aria-hidden className="mt-0.5 size-4 shrink-0" />
          <div className="flex flex-col gap-1">
            <p className="text-sm font-medium">售后调查与资金规范</p>
            <p className="text-xs leading-relaxed opacity-90">
              退款操作前须先完成退款预演并确认打手冲正比例。二审复核通过后资金事实即刻生效。
            </p>
          </div>
        </div>
      </section>
      <section aria-label="售后处理全景轨迹流" className="flex min-w-0 flex-col gap-3 rounded-lg border p-4">
        <div className="flex items-center gap-2">
          <h4 className="text-sm font-semibold">售后处理全景轨迹流</h4>
          <Badge variant="secondary">{`${nodes.length} 个流转节点`}</Badge>
        </div>
        <ol className="flex flex-col">
          {nodes.map((node, index) => (
            <TrailItem
              key={node.kind === 'record' ? node.record.documentId : node.kind}
              node={node}
              last={index === nodes.length - 1}
              canSeeEvidence={canSeeEvidence}
            />
          ))}
        </ol>
      </section>
    </div>
  );
}

function TrailItem({
  node,
  last,
  canSeeEvidence,
}: {
  node: TrailNode;
  last: boolean;
  canSeeEvidence: boolean;
}) {
  const Icon =
    node.kind === 'start'
      ? FlagIcon
      : node.kind === 'accepted'
        ? HandshakeIcon
        : node.kind === 'plan'
          ? ScaleIcon
          : FileCheck2Icon;
  return (
    <li className="relative flex gap-3 pb-4 last:pb-0">
      {!last && <span aria-hidden className="absolute top-7 bottom-0 left-[13px] w-px bg-border" />}
      <span
        aria-hidden
        className={cn(
          'z-[1] grid size-7 shrink-0 place-items-center rounded-full border bg-background',
          node.kind === 'plan' && 'border-emerald-500/60 text-emerald-600 dark:text-emerald-400',
          node.kind === 'start' && 'border-primary/60 text-primary',
        )}
      >
        <Icon className="size-3.5" />
      </span>
      <div className="flex min-w-0 flex-1 flex-col gap-1 pt-0.5">
        <NodeContent node={node} canSeeEvidence={canSeeEvidence} />
      </div>
    </li>
  );
}

function NodeHead({
  title,
  actor,
  at,
  children,
}: {
  title: string;
  actor: string;
  at?: string | null;
  children?: ReactNode;
}) {
  return (
    <div className="flex flex-wrap items-center gap-2 text-sm">
      <span className="font-medium">{title}</span>
      {children}
      <span className="text-muted-foreground">{actor}</span>
      <span className="ml-auto text-xs text-muted-foreground tabular-nums">{formatDateTime(at)}</span>
    </div>
  );
}

function NodeContent({ node, canSeeEvidence }: { node: TrailNode; canSeeEvidence: boolean }) {
  switch (node.kind) {
    case 'start':
      return (
        <>
          <NodeHead title="起点 · 客户申诉" actor={node.actor} at={node.at} />
          <p className="text-sm text-muted-foreground">{node.text}</p>
        </>
      );
    case 'accepted':
      return (
        <>
          <NodeHead title="节点 · 平台受理" actor={node.actor} at={node.at} />
          <p className="text-sm text-muted-foreground">{node.text}</p>
        </>
      );
    case 'record':
      return (
        <>
          <NodeHead title={node.step} actor={node.actor} at={node.record.createdAt}>
            <DictionaryBadge
              code="AFTER_SALE_RECORD_TYPE"
              value={node.record.recordType}
              variant="outline"
              className={TONES[recordTypeTone(node.record.recordType)]}
            />
            <DictionaryBadge
              code="AFTER_SALE_RECORD_VISIBILITY"
              value={node.record.visibility}
              variant="outline"
              className={TONES[visibilityTone(node.record.visibility)]}
            />
          </NodeHead>
          {node.record.content && <p className="text-sm whitespace-pre-wrap">{node.record.content}</p>}
          <AfterSaleEvidence files={node.record.attachments ?? []} canAccess={canSeeEvidence} />
        </>
      );
    case 'plan':
      return (
        <>
          <div className="text-sm font-medium text-emerald-700 dark:text-emerald-400">
            终点 · 退款方案已固化
          </div>
          <div className="flex flex-col gap-0.5 rounded-md border border-emerald-500/30 bg-emerald-500/5 p-2 text-xs">
            <span>{`状态: ${node.plan.status ?? '—'}`}</span>
            <span className="tabular-nums">{`退款金额: ${formatCents(node.plan.refundAmountMinor)}`}</span>
            <span className="flex min-w-0 items-center gap-1 font-mono">
              <span className="truncate">{`PlanHash: ${node.plan.planHash ?? '—'}`}</span>
              <CopyButton text={node.plan.planHash ?? ''} label="PlanHash" />
            </span>
          </div>
        </>
      );
  }
}
