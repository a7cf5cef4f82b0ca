// "佣金": the provider's effective commission plan and, for operators who may, a change of plan
// that applies to order participations created afterwards.
import { useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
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
import { ReasonCounter } from '@/components/ui/list-page-parts';
import { Textarea } from '@/components/ui/textarea';
import { TreeSelect } from '@/components/ui/tree-select';
import { DictionaryBadge } from '@/dictionaries';
import { isReasonLongEnough } from '@/lib/list-page';
import { messageBus } from '@/messages/message-bus';
import { paymentCenterKeys } from '@/pages/finance/payment-center-api';
import type {
  CommissionRatePlan,
  ServiceProviderRateBinding,
} from '@/pages/finance/commission-withdrawal-types';
import {
  findProviderRateBinding,
  loadEnabledCommissionPlans,
  providerCapabilityKeys,
  serviceProviderCommissionBindingUpdate,
} from './provider-capabilities-api';
import {
  fallenBackFrom,
  initialPlanChoice,
  isPlanChange,
  ratePercent,
  reasonTooShort,
} from './provider-capabilities-model';
import { useInvalidateProviderList } from './service-providers-api';
import type { ServiceProviderAccount } from './service-providers-model';

function EffectivePlan({
  binding,
  plans,
}: {
  binding: ServiceProviderRateBinding | null;
  plans: readonly CommissionRatePlan[];
}) {
  const effective = binding?.effectivePlan;
  if (!binding || !effective) return <p className="text-sm text-muted-foreground">暂无生效中的佣金方案</p>;
  // The reply names the effective plan briefly; its flags come from the full plan when known.
  const full =
    (binding.commissionRatePlan?.documentId === effective.documentId ? binding.commissionRatePlan : null) ??
    plans.find((plan) => plan.documentId === effective.documentId);
  const isDefault = full ? full.isDefault : binding.bindingType === 'DEFAULT';
  const fallback = fallenBackFrom(binding);
  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-medium">{effective.name}</span>
        {isDefault && <Badge variant="secondary">系统默认</Badge>}
        <DictionaryBadge
          code="COMMISSION_RATE_PLAN_STATUS"
          value={full?.status ?? 'ENABLED'}
          variant="outline"
        />
        <span className="ml-auto text-lg font-semibold tabular-nums">{ratePercent(effective.rateBps)}</span>
      </div>
      <p className="font-mono text-xs text-muted-foreground">
        编码 {effective.planCode} · 方案版本 v{effective.version}
      </p>
      {fallback !== null && (
        <p className="text-sm text-amber-700 dark:text-amber-400">
          原专属方案“{fallback}”当前已停用，系统已自动回退到启用中的默认方案。
        </p>
      )}
    </div>
  );
}

export function CommissionPlanConfigDialog({
  provider,
  canChange,
  onClose,
}: {
  provider: ServiceProviderAccount | null;
  canChange: boolean;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const invalidateList = useInvalidateProviderList();
  const id = provider?.documentId ?? '';
  const binding = useQuery({
    queryKey: providerCapabilityKeys.binding(id),
    queryFn: ({ signal }) =>
      findProviderRateBinding(
        { documentId: id, serviceProviderNo: provider?.serviceProviderNo ?? '' },
        signal,
      ),
    enabled: provider !== null,
  });
  const plans = useQuery({
    queryKey: providerCapabilityKeys.enabledPlans,
    queryFn: ({ signal }) => loadEnabledCommissionPlans(signal),
    enabled: provider !== null && canChange,
  });
  // The choice and reason belong to one provider; while nothing is chosen the effective plan is.
  const [choice, setChoice] = useState<{ providerId: string; planId: string | null; reason: string }>({
    providerId: '',
    planId: null,
    reason: '',
  });
  const mine = choice.providerId === id ? choice : { providerId: id, planId: null, reason: '' };
  const planId = mine.planId ?? initialPlanChoice(binding.data);
  const reason = mine.reason;
  const loaded = binding.isSuccess;
  const change = loaded && isPlanChange(binding.data, planId);
  const chosen = plans.data?.find((plan) => plan.documentId === planId);

  const close = () => {
    setChoice({ providerId: '', planId: null, reason: '' });
    onClose();
  };
  const update = useMutation({
    mutationFn: (target: { providerId: string; planId: string; expectedVersion: number }) =>
      serviceProviderCommissionBindingUpdate(target.providerId, {
        planId: target.planId,
        reason: reason.trim(),
        expectedVersion: target.expectedVersion,
      }),
    meta: { suppressGlobalError: true },
    onSuccess: (reply, target) => {
      queryClient.setQueryData(providerCapabilityKeys.binding(target.providerId), reply);
      invalidateList();
      void queryClient.invalidateQueries({ queryKey: paymentCenterKeys.all });
      messageBus.success(`佣金方案已更换为“${reply?.effectivePlan?.name ?? '新方案'}”`);
      close();
    },
    onError: (error) => {
      void binding.refetch();
      messageBus.error(error.message || '佣金方案更换失败');
    },
  });
  const ready = loaded && binding.data !== null && isReasonLongEnough(reason);
  const title = provider ? `${provider.displayName} · 佣金方案配置` : '佣金方案配置';

  return (
    <Dialog open={provider !== null} onOpenChange={(next) => !next && !update.isPending && close()}>
      <DialogContent
        aria-label={title}
        dismissable={!update.isPending}
        showCloseButton={!update.isPending}
        className="sm:max-w-xl"
      >
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>
            查看打手当前结算佣金比例，或更换适用的佣金方案。更换结果只影响之后新建的订单参与记录。
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-4">
          {binding.isPending ? (
            <p className="py-8 text-center text-sm text-muted-foreground">正在读取佣金方案…</p>
          ) : (
            <>
              <section aria-label="当前生效方案" className="flex flex-col gap-3 rounded-lg border p-4">
                <div className="flex items-center gap-2">
                  <h3 className="font-medium">当前生效方案</h3>
                  {binding.data && (
                    <DictionaryBadge
                      code="COMMISSION_RATE_BINDING_TYPE"
                      value={binding.data.bindingType}
                      variant="outline"
                    />
                  )}
                </div>
                <EffectivePlan binding={binding.data ?? null} plans={plans.data ?? []} />
                <p className="text-xs text-muted-foreground">
                  提示：佣金比例在订单参与记录创建时即刻固化；更换方案只对未来新建的订单记录生效。
                </p>
              </section>
              {canChange && (
                <section aria-label="更换佣金方案" className="flex flex-col gap-3">
                  <div className="flex items-center gap-2">
                    <h3 className="font-medium">更换佣金方案</h3>
                    {change && <Badge>已选择新方案</Badge>}
                  </div>
                  <FormField id="provider-commission-plan" label="选择目标方案">
                    <TreeSelect
                      id="provider-commission-plan"
                      aria-label="选择目标方案"
                      searchable
                      placeholder="请选择新的佣金方案"
                      disabled={update.isPending}
                      options={(plans.data ?? []).map((plan) => ({
                        value: plan.documentId,
                        label: `${plan.name}${plan.isDefault ? '（默认）' : ''}`,
                        textValue: plan.name,
                        description: ratePercent(plan.rateBps),
                      }))}
                      value={planId || null}
                      onValueChange={(value) => setChoice({ ...mine, planId: value ?? '' })}
                    />
                    {chosen && (
                      <p className="font-mono text-xs text-muted-foreground">
                        方案编码 {chosen.planCode} · 比例 {ratePercent(chosen.rateBps)}
                      </p>
                    )}
                  </FormField>
                  {change && (
                    <FormField id="provider-commission-reason" label="更换原因 / 审计说明">
                      <Textarea
                        id="provider-commission-reason"
                        maxLength={3000}
                        placeholder="至少填写 5 个字，说明合作政策或结算比例变更依据"
                        value={reason}
                        disabled={update.isPending}
                        onChange={(event) => setChoice({ ...mine, planId, reason: event.target.value })}
                      />
                      <div className="flex justify-between gap-2">
                        <p className="text-xs text-destructive">
                          {reasonTooShort(reason) ? '更换原因至少需填写 5 个字' : ''}
                        </p>
                        <ReasonCounter text={reason} max={3000} />
                      </div>
                    </FormField>
                  )}
                </section>
              )}
            </>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={update.isPending} onPress={close}>
            关闭
          </Button>
          {canChange && change && (
            <Button
              isDisabled={!ready || update.isPending}
              onPress={() =>
                binding.data &&
                update.mutate({
                  providerId: binding.data.serviceProviderId,
                  planId,
                  expectedVersion: binding.data.profileVersion,
                })
              }
            >
              确认更换方案
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
