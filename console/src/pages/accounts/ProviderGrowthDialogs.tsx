// A provider's performance figures and growth ledger, opened from the card's "绩效成长" menu:
// the statistics by range and game, the ledger pages, the manual adjustment and the
// recalculation bound to its preview.
import { useEffect, useState, type ReactNode } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { ArrowDown, ArrowUp, BarChart3, Calculator, History, SlidersHorizontal } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { DateTimeRangePicker } from '@/components/ui/date-picker';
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
import { ReasonCounter } from '@/components/ui/list-page-parts';
import { Textarea } from '@/components/ui/textarea';
import { TreeSelect } from '@/components/ui/tree-select';
import { DictionaryLabel, dictionaryLabel, useDictionary } from '@/dictionaries';
import { isReasonLongEnough } from '@/lib/list-page';
import { messageBus } from '@/messages/message-bus';
import { cn } from '@/lib/utils';
import { groupedPoints } from './provider-card-model';
import {
  loadGrowthRebuildPreview,
  providerGrowthKeys,
  serviceProviderGrowthAdjustments,
  serviceProviderGrowthEvents,
  serviceProviderGrowthRebuild,
  serviceProviderStatistics,
  type ProviderDetailWithGames,
} from './provider-growth-api';
import {
  EMPTY_PERFORMANCE_DRAFT,
  formatCnyAmount,
  formatLedgerTime,
  gameScopeOptions,
  ledgerFooter,
  performanceConditions,
  readGrowthPoints,
  rebuildAction,
  shortReasonMessage,
  signedPoints,
  statisticsFigures,
  type GrowthEvent,
  type StatisticsQuery,
} from './provider-growth-model';
import { ProviderAvatar, ProviderLevelLabel } from './ProviderBadges';
import {
  serviceProvidersGet,
  serviceProvidersKeys,
  useInvalidateProviderList,
} from './service-providers-api';
import type { ServiceProviderAccount } from './service-providers-model';

export type GrowthDialogView =
  'performance-detail' | 'growth-history' | 'adjust-growth' | 'recalculate-growth';

const quiet = { suppressGlobalError: true };

/** A failed read shows its own toast once per failure. */
function useFailureToast(error: Error | null, fallback: string) {
  useEffect(() => {
    if (error) messageBus.error(error.message || fallback);
  }, [error, fallback]);
}

export function ProviderDialogHeader({
  provider,
  icon,
  title,
  description,
}: {
  provider: Pick<ServiceProviderAccount, 'avatarUrl' | 'displayName' | 'serviceProviderNo' | 'level'>;
  icon: ReactNode;
  title: string;
  description: string;
}) {
  return (
    <DialogHeader>
      <div className="flex items-start gap-3">
        <ProviderAvatar provider={provider} fallback="打" />
        <div className="flex min-w-0 flex-col gap-1">
          <DialogTitle className="flex flex-wrap items-center gap-2">
            <span aria-hidden className="text-emerald-600 dark:text-emerald-400 [&_svg]:size-4">
              {icon}
            </span>
            {title}
            <ProviderLevelLabel level={provider.level} />
          </DialogTitle>
          <DialogDescription>
            {[provider.displayName.trim(), provider.serviceProviderNo, description]
              .filter(Boolean)
              .join(' · ')}
          </DialogDescription>
        </div>
      </div>
    </DialogHeader>
  );
}

function ReasonField({
  id,
  label,
  subject,
  placeholder,
  value,
  onChange,
}: {
  id: string;
  label: string;
  subject: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
}) {
  const short = shortReasonMessage(value, subject);
  return (
    <FormField id={id} label={label}>
      <Textarea
        id={id}
        maxLength={3000}
        placeholder={placeholder}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
      <div className="flex justify-between gap-2">
        <p className="text-xs text-destructive">{short ?? ''}</p>
        <ReasonCounter text={value} max={3000} />
      </div>
    </FormField>
  );
}

function Figure({ label, value, className }: { label: string; value: ReactNode; className?: string }) {
  return (
    <div className={cn('flex flex-col gap-0.5 rounded-md border bg-muted/30 px-3 py-2', className)}>
      <dt className="text-xs text-muted-foreground">{label}</dt>
      <dd className="text-base font-semibold tabular-nums">{value}</dd>
    </div>
  );
}

export function PerformanceDetailDialog({
  provider,
  onClose,
}: {
  provider: ServiceProviderAccount | null;
  onClose: () => void;
}) {
  const id = provider?.documentId ?? '';
  // Conditions belong to one provider: another provider starts from none.
  const [state, setState] = useState({ id, draft: EMPTY_PERFORMANCE_DRAFT, applied: {} as StatisticsQuery });
  const current = state.id === id ? state : { id, draft: EMPTY_PERFORMANCE_DRAFT, applied: {} };
  const setDraft = (draft: typeof EMPTY_PERFORMANCE_DRAFT) => setState({ ...current, draft });
  const close = () => {
    setState({ id: '', draft: EMPTY_PERFORMANCE_DRAFT, applied: {} });
    onClose();
  };
  const detail = useQuery<ProviderDetailWithGames>({
    queryKey: serviceProvidersKeys.detail(id),
    queryFn: ({ signal }) => serviceProvidersGet(id, signal),
    enabled: provider !== null,
    meta: quiet,
  });
  const statistics = useQuery({
    queryKey: providerGrowthKeys.statistics(id, current.applied),
    queryFn: ({ signal }) => serviceProviderStatistics(id, current.applied, signal),
    enabled: provider !== null,
    meta: quiet,
  });
  useFailureToast(statistics.error, '打手绩效明细读取失败');
  useFailureToast(detail.error, '打手游戏范围读取失败');
  const { error: rangeError, query } = performanceConditions(current.draft);
  const stats = statistics.data;
  const settlements = Object.entries(stats?.settlementSummary ?? {});
  const statuses = useDictionary('SETTLEMENT_STATUS');
  return (
    <Dialog open={provider !== null} onOpenChange={(open) => !open && close()}>
      <DialogContent aria-label="绩效明细" className="sm:max-w-3xl">
        {provider && (
          <ProviderDialogHeader
            provider={provider}
            icon={<BarChart3 />}
            title="绩效明细"
            description="时间和游戏筛选同时作用于完成、拒单、接单超时和售后订单"
          />
        )}
        <DialogBody className="flex flex-col gap-4">
          <section aria-label="查询范围" className="flex flex-col gap-3 rounded-lg border p-3">
            <div className="flex items-baseline justify-between gap-2">
              <h3 className="text-sm font-medium">查询范围</h3>
              <span className="text-xs text-muted-foreground">留空表示全部时间与游戏</span>
            </div>
            <div className="flex flex-wrap items-end gap-3">
              <FormField id="provider-performance-range" label="统计时间范围" className="w-80">
                <DateTimeRangePicker
                  id="provider-performance-range"
                  aria-label="统计时间范围"
                  startLabel="开始时间"
                  endLabel="结束时间"
                  invalid={rangeError !== null}
                  value={{ start: current.draft.start, end: current.draft.end }}
                  onChange={(range) => setDraft({ ...current.draft, start: range.start, end: range.end })}
                />
              </FormField>
              <FormField id="provider-performance-game" label="游戏范围" className="w-48">
                <TreeSelect
                  id="provider-performance-game"
                  aria-label="游戏范围"
                  options={gameScopeOptions(detail.data?.gameDomains)}
                  disabled={detail.isPending}
                  value={current.draft.gameId}
                  onValueChange={(value) => setDraft({ ...current.draft, gameId: value ?? 'ALL' })}
                />
              </FormField>
              <Button
                isDisabled={rangeError !== null || statistics.isFetching}
                onPress={() => setState({ ...current, applied: query })}
              >
                查询绩效
              </Button>
            </div>
            <p
              role={rangeError ? 'alert' : undefined}
              className={cn('text-xs', rangeError ? 'text-destructive' : 'text-muted-foreground')}
            >
              {rangeError ??
                '拒单、接单超时按发生时间统计；售后按计入时间统计，同一订单同一打手最多 1 次。进行中订单、评价、评分和结算金额保持当前全量口径。'}
            </p>
          </section>
          {statistics.isPending ? (
            <p className="py-8 text-center text-sm text-muted-foreground">正在汇总绩效数据…</p>
          ) : stats ? (
            <>
              <dl aria-label="绩效指标" className="grid grid-cols-2 gap-2 sm:grid-cols-4">
                {statisticsFigures(stats).map(([label, value]) => (
                  <Figure key={label} label={label} value={value} />
                ))}
              </dl>
              <section aria-label="当前结算金额汇总" className="flex flex-col gap-2">
                <h3 className="text-sm font-medium">当前结算金额汇总</h3>
                {settlements.length === 0 ? (
                  <p className="text-sm text-muted-foreground">当前范围内暂无结算记录</p>
                ) : (
                  <ul className="divide-y rounded-md border text-sm">
                    {settlements.map(([status, amount]) => (
                      <li key={status} className="flex justify-between gap-3 px-3 py-2">
                        <span>{dictionaryLabel(statuses, status)}</span>
                        <span className="font-medium tabular-nums">{formatCnyAmount(amount)}</span>
                      </li>
                    ))}
                  </ul>
                )}
              </section>
            </>
          ) : null}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" onPress={close}>
            关闭
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function LedgerEntry({ entry }: { entry: GrowthEvent }) {
  const levels = useDictionary('SERVICE_PROVIDER_LEVEL');
  const up = entry.points > 0;
  return (
    <li data-growth-event={entry.eventNo} className="flex flex-col gap-1 px-3 py-2.5 text-sm">
      <div className="flex items-center justify-between gap-3">
        <span className="flex min-w-0 items-center gap-2">
          <span title={entry.eventType} className="font-medium">
            <DictionaryLabel code="SERVICE_PROVIDER_GROWTH_EVENT_TYPE" value={entry.eventType} />
          </span>
          <span className="text-xs text-muted-foreground tabular-nums">
            {formatLedgerTime(entry.occurredAt)}
          </span>
        </span>
        <span
          className={cn(
            'flex items-center gap-1 font-semibold tabular-nums',
            up ? 'text-emerald-600 dark:text-emerald-400' : 'text-rose-600 dark:text-rose-400',
          )}
        >
          {up ? <ArrowUp aria-hidden className="size-3.5" /> : <ArrowDown aria-hidden className="size-3.5" />}
          {signedPoints(entry.points)}
        </span>
      </div>
      <div className="flex flex-wrap items-center justify-between gap-x-4 gap-y-1 text-xs text-muted-foreground">
        <span className="tabular-nums">余额 {entry.balanceAfter}</span>
        <span>
          {dictionaryLabel(levels, entry.levelBefore)} → {dictionaryLabel(levels, entry.levelAfter)}
        </span>
        <span>
          {entry.actorNameSnapshot || <DictionaryLabel code="ACTOR_TYPE" value={entry.actorType} />}
        </span>
      </div>
      <p className="text-xs">{entry.reason || '系统业务事件'}</p>
    </li>
  );
}

export function GrowthHistoryDialog({
  provider,
  onClose,
}: {
  provider: ServiceProviderAccount | null;
  onClose: () => void;
}) {
  const id = provider?.documentId ?? '';
  const [paging, setPaging] = useState({ id, page: 1 });
  const page = paging.id === id ? paging.page : 1;
  // Every opening starts from the newest entries.
  const close = () => {
    setPaging({ id: '', page: 1 });
    onClose();
  };
  const ledger = useQuery({
    queryKey: providerGrowthKeys.ledger(id, page),
    queryFn: ({ signal }) => serviceProviderGrowthEvents(id, page, signal),
    enabled: provider !== null,
    meta: quiet,
  });
  useFailureToast(ledger.error, '成长记录读取失败');
  const levels = useDictionary('SERVICE_PROVIDER_LEVEL');
  const data = ledger.data;
  const footer = ledgerFooter(data, page, ledger.isFetching);
  return (
    <Dialog open={provider !== null} onOpenChange={(open) => !open && close()}>
      <DialogContent aria-label="成长记录" className="sm:max-w-2xl">
        {provider && (
          <ProviderDialogHeader
            provider={provider}
            icon={<History />}
            title="成长记录"
            description="不可变成长账本，展示每次加减分与等级快照"
          />
        )}
        <DialogBody className="flex flex-col gap-3">
          {ledger.isPending ? (
            <p className="py-8 text-center text-sm text-muted-foreground">正在读取成长记录…</p>
          ) : data ? (
            <>
              <dl aria-label="成长概况" className="grid grid-cols-3 gap-2">
                <Figure
                  label="当前成长值"
                  value={data.growthPoints === null ? '—' : groupedPoints(data.growthPoints)}
                />
                <Figure label="当前等级" value={dictionaryLabel(levels, data.level)} />
                <Figure label="保级截止" value={formatLedgerTime(data.levelProtectedUntil)} />
              </dl>
              {data.items.length === 0 ? (
                <p className="py-6 text-center text-sm text-muted-foreground">暂无成长值变动记录</p>
              ) : (
                <ul aria-label="成长值变动记录" className="divide-y rounded-md border">
                  {data.items.map((entry) => (
                    <LedgerEntry key={entry.documentId || entry.eventNo} entry={entry} />
                  ))}
                </ul>
              )}
            </>
          ) : null}
        </DialogBody>
        <DialogFooter className="items-center sm:justify-between">
          <span className="text-sm text-muted-foreground tabular-nums">{footer.text}</span>
          <div className="flex gap-2">
            <Button
              variant="outline"
              size="sm"
              isDisabled={!footer.previous}
              onPress={() => setPaging({ id, page: page - 1 })}
            >
              上一页
            </Button>
            <Button
              variant="outline"
              size="sm"
              isDisabled={!footer.next}
              onPress={() => setPaging({ id, page: page + 1 })}
            >
              下一页
            </Button>
            <Button variant="outline" size="sm" onPress={close}>
              关闭
            </Button>
          </div>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function GrowthAdjustDialog({
  provider,
  onClose,
}: {
  provider: ServiceProviderAccount | null;
  onClose: () => void;
}) {
  const [pointsText, setPointsText] = useState('');
  const [reason, setReason] = useState('');
  const queryClient = useQueryClient();
  const invalidateList = useInvalidateProviderList();
  const close = () => {
    setPointsText('');
    setReason('');
    onClose();
  };
  const points = readGrowthPoints(pointsText);
  const adjust = useMutation({
    mutationFn: ({ target, value }: { target: ServiceProviderAccount; value: number }) =>
      serviceProviderGrowthAdjustments(target.documentId, {
        points: value,
        expectedProfileVersion: target.profileVersion,
        reason,
      }),
    meta: quiet,
    onSuccess: (entry, { target }) => {
      void queryClient.invalidateQueries({ queryKey: providerGrowthKeys.ledgerAll(target.documentId) });
      invalidateList();
      messageBus.success(`成长值已调整 ${signedPoints(entry.points)}，当前余额 ${entry.balanceAfter}`);
      close();
    },
    onError: (error) => messageBus.error(error.message || '成长值调整失败'),
  });
  const pointsMessage = 'error' in points && pointsText.trim() !== '' ? points.error : null;
  const ready = 'points' in points && isReasonLongEnough(reason);
  return (
    <Dialog open={provider !== null} onOpenChange={(open) => !open && !adjust.isPending && close()}>
      <DialogContent aria-label="调整成长值" dismissable={!adjust.isPending}>
        {provider && (
          <ProviderDialogHeader
            provider={provider}
            icon={<SlidersHorizontal />}
            title="调整成长值"
            description={`当前成长值 ${provider.growthPoints}，资料 v${provider.profileVersion}，提交后写入不可变成长账本`}
          />
        )}
        <DialogBody className="flex flex-col gap-3">
          <FormField id="provider-growth-points" label="调整分值">
            <span className="text-xs text-muted-foreground">正数增加，负数扣减</span>
            {/* Text, not a browser number field: it would read "1e3" and hide "+5" as empty. */}
            <Input
              id="provider-growth-points"
              inputMode="numeric"
              autoComplete="off"
              aria-invalid={pointsMessage !== null || undefined}
              placeholder="例如：200 或 -100"
              value={pointsText}
              onChange={(event) => setPointsText(event.target.value)}
            />
            <p className={cn('text-xs', pointsMessage ? 'text-destructive' : 'text-muted-foreground')}>
              {pointsMessage ?? '系统会保证调整后的成长值不低于配置的最低值。'}
            </p>
          </FormField>
          <ReasonField
            id="provider-growth-reason"
            label="调整原因"
            subject="调整原因"
            placeholder="至少填写 5 个字，说明调整依据与预期影响"
            value={reason}
            onChange={setReason}
          />
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={adjust.isPending} onPress={close}>
            取消
          </Button>
          <Button
            isDisabled={!ready || adjust.isPending}
            onPress={() =>
              provider && 'points' in points && adjust.mutate({ target: provider, value: points.points })
            }
          >
            确认调整
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function GrowthRebuildDialog({
  provider,
  onClose,
}: {
  provider: ServiceProviderAccount | null;
  onClose: () => void;
}) {
  const id = provider?.documentId ?? '';
  const [reason, setReason] = useState('');
  const queryClient = useQueryClient();
  const invalidateList = useInvalidateProviderList();
  const levels = useDictionary('SERVICE_PROVIDER_LEVEL');
  const preview = useQuery({
    queryKey: providerGrowthKeys.rebuildPreview(id),
    queryFn: ({ signal }) => loadGrowthRebuildPreview(id, signal),
    enabled: provider !== null,
    // Each opening previews afresh; a reconnection or focus must not move what was reviewed.
    staleTime: 0,
    refetchOnReconnect: false,
    refetchOnWindowFocus: false,
    meta: quiet,
  });
  useFailureToast(preview.error, '成长值重算预览失败');
  const close = () => {
    setReason('');
    onClose();
  };
  const run = useMutation({
    mutationFn: ({
      target,
      versions,
    }: {
      target: string;
      versions: { profile: number; configuration: number };
    }) =>
      serviceProviderGrowthRebuild(target, {
        expectedProfileVersion: versions.profile,
        expectedConfigurationVersion: versions.configuration,
        reason,
      }),
    meta: quiet,
    onSuccess: (reply, { target }) => {
      void queryClient.invalidateQueries({ queryKey: providerGrowthKeys.ledgerAll(target) });
      void queryClient.invalidateQueries({ queryKey: providerGrowthKeys.rebuildPreview(target) });
      invalidateList();
      messageBus.success(`成长值重算完成：${reply.currentPoints} → ${reply.targetPoints}`);
      close();
    },
    onError: (error) => messageBus.error(error.message || '成长值重算失败'),
  });
  const data = preview.data;
  const action = rebuildAction(data, reason);
  return (
    <Dialog open={provider !== null} onOpenChange={(open) => !open && !run.isPending && close()}>
      <DialogContent aria-label="成长值重算" dismissable={!run.isPending} className="sm:max-w-xl">
        {provider && (
          <ProviderDialogHeader
            provider={provider}
            icon={<Calculator />}
            title="成长值重算"
            description="先按当前成长规则预览差异，确认后追加一条重算调整事件"
          />
        )}
        <DialogBody className="flex flex-col gap-4">
          {preview.isPending ? (
            <p className="py-8 text-center text-sm text-muted-foreground">正在计算成长值差异…</p>
          ) : data ? (
            <section aria-label="重算差异预览" className="flex flex-col gap-3 rounded-lg border p-3">
              <div className="flex flex-wrap items-center gap-2">
                <h3 className="text-sm font-medium">重算差异预览</h3>
                <Badge variant="outline">资料 v{data.profileVersion}</Badge>
                <Badge variant="outline">配置 v{data.configurationVersion}</Badge>
              </div>
              <dl className="grid grid-cols-2 gap-2 sm:grid-cols-4">
                <Figure label="当前成长值" value={data.currentPoints} />
                <Figure label="目标成长值" value={data.targetPoints} />
                <Figure
                  label="预计变化"
                  value={signedPoints(data.delta)}
                  className={cn(
                    data.delta > 0 && '[&_dd]:text-emerald-600 dark:[&_dd]:text-emerald-400',
                    data.delta < 0 && '[&_dd]:text-rose-600 dark:[&_dd]:text-rose-400',
                  )}
                />
                <Figure label="重算后目标等级" value={dictionaryLabel(levels, data.targetLevel)} />
              </dl>
            </section>
          ) : null}
          <ReasonField
            id="provider-rebuild-reason"
            label="重算原因"
            subject="重算原因"
            placeholder="至少填写 5 个字，说明本次重算的业务背景"
            value={reason}
            onChange={setReason}
          />
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={run.isPending} onPress={close}>
            取消
          </Button>
          <Button
            variant="outline"
            isDisabled={preview.isFetching || run.isPending}
            onPress={() => void preview.refetch()}
          >
            重新预览
          </Button>
          <Button
            isDisabled={!action.enabled || preview.isFetching || run.isPending}
            onPress={() =>
              data &&
              run.mutate({
                target: id,
                versions: { profile: data.profileVersion, configuration: data.configurationVersion },
              })
            }
          >
            {action.label}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** The one growth or performance dialog the page has open, if any. */
export function ProviderGrowthDialogs({
  open,
  onClose,
}: {
  open: { view: GrowthDialogView; provider: ServiceProviderAccount } | null;
  onClose: () => void;
}) {
  const on = (view: GrowthDialogView) => (open?.view === view ? open.provider : null);
  return (
    <>
      <PerformanceDetailDialog provider={on('performance-detail')} onClose={onClose} />
      <GrowthHistoryDialog provider={on('growth-history')} onClose={onClose} />
      <GrowthAdjustDialog provider={on('adjust-growth')} onClose={onClose} />
      <GrowthRebuildDialog provider={on('recalculate-growth')} onClose={onClose} />
    </>
  );
}
