// 打手佣金绑定: each provider's plan in force, the fall-back from a disabled explicit plan, and
// the dialog that binds a provider to an enabled plan of his own.
import { useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { PencilIcon } from 'lucide-react';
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
import { PageHeader } from '@/components/ui/page-header';
import { Textarea } from '@/components/ui/textarea';
import { TreeSelect } from '@/components/ui/tree-select';
import { DictionaryBadge } from '@/dictionaries';
import { formatBasisPoints } from '@/lib/format';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import {
  FinanceListArea,
  FinanceRefreshButton,
  FinanceSearchButtons,
  FinanceTextFilter,
} from './FinanceListArea';
import { useFinanceListQuery, type FinanceListRules } from './finance-list';
import { commissionWithdrawalKeys, commissionWithdrawals, readEveryPlan } from './commission-withdrawal-api';
import {
  BINDING_REASON_MAX,
  bindingSave,
  effectivePlanView,
  planFilterLabel,
  planOptionLabel,
  validateBinding,
} from './commission-withdrawal-model';
import { paymentCenterKeys } from './payment-center-api';
import { paymentListQuery } from './payment-center-model';
import type { ServiceProviderRateBinding } from './commission-withdrawal-types';

interface BindingFilters {
  [key: string]: unknown;
  keyword: string;
  planId: string;
  from: string;
  to: string;
}

const rules: FinanceListRules<BindingFilters> = {
  presets: { keyword: '', planId: 'ALL', from: '', to: '' },
  normalize: paymentListQuery,
};

function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

export function EffectivePlanCell({ binding }: { binding: ServiceProviderRateBinding }) {
  const view = effectivePlanView(binding);
  if (view.kind === 'none') return <span className="text-sm text-destructive">未配置可用方案</span>;
  return (
    <span className="flex min-w-0 flex-col gap-0.5">
      <span className="truncate">{view.name}</span>
      <span className="truncate font-mono text-xs text-muted-foreground">{view.detail}</span>
      {view.fallbackNote && (
        <span className="text-xs text-amber-700 dark:text-amber-400">{view.fallbackNote}</span>
      )}
    </span>
  );
}

export function CommissionBindingDialog({
  binding,
  onClose,
}: {
  binding: ServiceProviderRateBinding | null;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const plans = useQuery({
    queryKey: commissionWithdrawalKeys.enabledPlans(),
    queryFn: ({ signal }) => readEveryPlan({ status: 'ENABLED' }, commissionWithdrawals.plans, signal),
  });
  const [planId, setPlanId] = useState(binding?.effectivePlan?.documentId ?? '');
  const [reason, setReason] = useState('');
  const chosen = plans.data?.find((plan) => plan.documentId === planId);
  const button = bindingSave(binding, planId, reason, plans.isSuccess);
  const save = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () =>
      commissionWithdrawals.bind(binding!.serviceProviderId, {
        planId,
        reason: reason.trim(),
        expectedVersion: binding!.profileVersion,
      }),
    onSuccess: async () => {
      messageBus.success('打手佣金方案已更新');
      await queryClient.invalidateQueries({ queryKey: paymentCenterKeys.all });
      onClose();
    },
    onError: (error) => messageBus.error(failureText(error, '佣金方案绑定失败')),
  });
  const submit = () => {
    const problem = validateBinding(binding, planId, reason);
    if (problem) {
      messageBus.error(problem);
      return;
    }
    save.mutate();
  };
  const effective = binding?.effectivePlan;
  return (
    <Dialog open onOpenChange={(open) => !open && !save.isPending && onClose()}>
      <DialogContent className="sm:max-w-lg" dismissable={!save.isPending} showCloseButton={!save.isPending}>
        <DialogHeader>
          <DialogTitle>更换打手佣金方案</DialogTitle>
          <DialogDescription>
            {binding ? `${binding.serviceProviderNo} · ${binding.displayName} · 资料 v${binding.profileVersion}` : ''}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          {binding && effective && (
            <div className="flex flex-col gap-1 rounded-md border p-3 text-sm">
              <span className="flex items-center gap-2">
                {`当前生效：${effective.name}`}
                <DictionaryBadge code="COMMISSION_RATE_BINDING_TYPE" value={binding.bindingType} variant="outline" />
              </span>
              <span className="text-xs text-muted-foreground">
                {`${formatBasisPoints(effective.rateBps)} · 方案 v${effective.version}`}
              </span>
            </div>
          )}
          <FormField id="commission-binding-plan" label="启用中的佣金方案">
            <TreeSelect
              id="commission-binding-plan"
              aria-label="启用中的佣金方案"
              searchable
              options={(plans.data ?? []).map((plan) => ({
                value: plan.documentId,
                label: planOptionLabel(plan),
                textValue: `${planOptionLabel(plan)} ${plan.planCode}`,
              }))}
              placeholder={plans.isPending ? '正在读取方案' : '请选择佣金方案'}
              disabled={plans.isPending}
              value={planId || null}
              onValueChange={(value) => setPlanId(value ?? '')}
            />
          </FormField>
          {chosen && (
            <p className="text-sm text-muted-foreground">
              {`保存后建立专属绑定，比例为 ${formatBasisPoints(chosen.rateBps)}；已结算订单仍使用历史快照。`}
            </p>
          )}
          <FormField id="commission-binding-reason" label="变更原因">
            <Textarea
              id="commission-binding-reason"
              maxLength={BINDING_REASON_MAX}
              placeholder="请填写至少 5 个字符的变更依据"
              value={reason}
              onChange={(event) => setReason(event.target.value)}
            />
          </FormField>
        </DialogBody>
        <DialogFooter>
          <Button isDisabled={button.disabled || save.isPending} onPress={submit}>
            {button.label}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function CommissionBindingsPage() {
  const queryClient = useQueryClient();
  const permissions = usePermissions();
  const canManage = permissions.has('commission-rate.manage');
  const [editing, setEditing] = useState<ServiceProviderRateBinding | null>(null);
  const plans = useQuery({
    queryKey: commissionWithdrawalKeys.bindingPlans(),
    queryFn: ({ signal }) => readEveryPlan({}, commissionWithdrawals.plans, signal),
  });
  const { list, query: bindings } = useFinanceListQuery(rules, (text) => messageBus.warning(text), {
    key: commissionWithdrawalKeys.bindings,
    read: commissionWithdrawals.bindings,
    clamp: true,
  });

  const columns: ColumnDef<ServiceProviderRateBinding>[] = [
    {
      id: 'serviceProviderNo',
      header: '打手编号',
      meta: { headerClassName: 'w-[180px]' },
      cell: ({ row }) => <span className="font-mono text-xs">{row.original.serviceProviderNo}</span>,
    },
    {
      id: 'displayName',
      header: '显示名称',
      cell: ({ row }) => <span className="truncate">{row.original.displayName}</span>,
    },
    {
      id: 'bindingType',
      header: '绑定方式',
      meta: { headerClassName: 'w-[150px]' },
      cell: ({ row }) => (
        <DictionaryBadge
          code="COMMISSION_RATE_BINDING_TYPE"
          value={row.original.bindingType}
          variant={row.original.bindingType === 'EXPLICIT' ? 'default' : 'secondary'}
        />
      ),
    },
    {
      id: 'effectivePlan',
      header: '实际生效方案',
      meta: { headerClassName: 'w-[300px]' },
      cell: ({ row }) => <EffectivePlanCell binding={row.original} />,
    },
    {
      id: 'profileVersion',
      header: '资料版本',
      meta: { headerClassName: 'w-[120px]' },
      cell: ({ row }) => <span className="tabular-nums">{`v${row.original.profileVersion}`}</span>,
    },
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[90px]' },
      cell: ({ row }) => (
        <Button
          variant="ghost"
          size="icon"
          aria-label={`更换 ${row.original.displayName} 的佣金方案`}
          isDisabled={!canManage}
          onPress={() => setEditing(row.original)}
        >
          <PencilIcon />
        </Button>
      ),
    },
  ];

  const planOptions = [
    { value: 'ALL', label: '全部佣金方案' },
    ...(plans.data ?? []).map((plan) => ({ value: plan.documentId, label: planFilterLabel(plan) })),
  ];

  return (
    <section aria-label="打手佣金绑定" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="打手佣金绑定"
        description="查看打手实际生效的佣金方案，并为指定打手建立专属方案绑定。历史订单继续使用结算快照。"
        actions={
          <FinanceRefreshButton
            label="刷新佣金绑定"
            query={bindings}
            onRefresh={() => void queryClient.invalidateQueries({ queryKey: paymentCenterKeys.all })}
          />
        }
      />
      <div className="flex flex-wrap items-end gap-3">
        <FinanceTextFilter
          list={list}
          field="keyword"
          id="commission-bindings-keyword"
          label="打手账号 / 名称"
          placeholder="输入打手编号或显示名称"
          className="w-64"
        />
        <FormField id="commission-bindings-plan" label="专属绑定方案" className="w-64">
          <TreeSelect
            id="commission-bindings-plan"
            aria-label="专属绑定方案"
            searchable
            options={planOptions}
            disabled={plans.isPending}
            value={list.draft.planId}
            onValueChange={(value) => list.edit({ planId: value ?? 'ALL' })}
          />
        </FormField>
        <FinanceSearchButtons list={list} />
      </div>
      <FinanceListArea
        query={bindings}
        ariaLabel="打手佣金绑定"
        tableClassName="min-w-[1050px]"
        columns={columns}
        emptyText="暂无佣金绑定"
        getRowId={(row) => row.serviceProviderId}
        footerId="payment-commission-bindings"
        noun="个打手"
        list={list}
      />
      {editing && <CommissionBindingDialog binding={editing} onClose={() => setEditing(null)} />}
    </section>
  );
}
