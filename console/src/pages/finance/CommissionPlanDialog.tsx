// A commission plan, new or edited: the rate in percent, the switches of the default plan
// locked as the rules say, the checks in order before the plan is sent.
import { useState } from 'react';
import { useMutation, useQueryClient } from '@tanstack/react-query';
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
import { Switch } from '@/components/ui/switch';
import { messageBus } from '@/messages/message-bus';
import { paymentCenterKeys } from './payment-center-api';
import { commissionWithdrawals } from './commission-withdrawal-api';
import {
  PLAN_CODE_MAX,
  PLAN_NAME_MAX,
  planCodeInput,
  planDraftFrom,
  planRequest,
  planSwitches,
  validatePlan,
  withDefault,
} from './commission-withdrawal-model';
import type { CommissionRatePlan } from './commission-withdrawal-types';

function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

export function CommissionPlanDialog({
  plan,
  onClose,
}: {
  /** null for a new plan. */
  plan: CommissionRatePlan | null;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const [draft, setDraft] = useState(() => planDraftFrom(plan));
  const switches = planSwitches(draft, plan);
  const save = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () => {
      const body = planRequest(draft, plan);
      return plan ? commissionWithdrawals.updatePlan(plan.documentId, body) : commissionWithdrawals.createPlan(body);
    },
    onSuccess: async () => {
      messageBus.success(plan ? '佣金方案已更新' : '佣金方案已创建');
      await queryClient.invalidateQueries({ queryKey: paymentCenterKeys.all });
      onClose();
    },
    onError: (error) => messageBus.error(failureText(error, '佣金方案保存失败')),
  });
  const submit = () => {
    const problem = validatePlan(draft, plan);
    if (problem) {
      messageBus.error(problem);
      return;
    }
    save.mutate();
  };
  return (
    <Dialog open onOpenChange={(open) => !open && !save.isPending && onClose()}>
      <DialogContent className="sm:max-w-lg" dismissable={!save.isPending} showCloseButton={!save.isPending}>
        <DialogHeader>
          <DialogTitle>{plan ? '编辑佣金方案' : '新建佣金方案'}</DialogTitle>
          <DialogDescription>比例按百分比录入；默认方案用于未单独绑定方案的打手。</DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          <FormField id="commission-plan-code" label="方案代码">
            <Input
              id="commission-plan-code"
              readOnly={plan !== null}
              maxLength={PLAN_CODE_MAX}
              placeholder="例如：STANDARD_2026"
              className="font-mono"
              value={draft.planCode}
              onChange={(event) => setDraft({ ...draft, planCode: planCodeInput(event.target.value) })}
            />
          </FormField>
          <FormField id="commission-plan-name" label="方案名称">
            <Input
              id="commission-plan-name"
              maxLength={PLAN_NAME_MAX}
              placeholder="例如：标准佣金方案"
              value={draft.name}
              onChange={(event) => setDraft({ ...draft, name: event.target.value })}
            />
          </FormField>
          <FormField id="commission-plan-rate" label="打手所得比例（%）">
            <Input
              id="commission-plan-rate"
              type="number"
              inputMode="decimal"
              min={0.01}
              max={100}
              step={0.01}
              placeholder="例如：80"
              value={draft.rateText}
              onChange={(event) => setDraft({ ...draft, rateText: event.target.value })}
            />
          </FormField>
          <div className="flex flex-wrap gap-6 pt-1">
            <Switch
              isSelected={draft.enabled}
              isDisabled={switches.enabledLocked}
              onChange={(enabled) => setDraft({ ...draft, enabled })}
            >
              启用
            </Switch>
            <Switch
              isSelected={draft.isDefault}
              isDisabled={switches.defaultLocked}
              onChange={(on) => setDraft(withDefault(draft, on))}
            >
              默认方案
            </Switch>
          </div>
          {switches.defaultLocked && (
            <p className="text-sm text-muted-foreground">
              当前默认方案不能直接停用或取消默认，请先将其他启用方案设为默认。
            </p>
          )}
        </DialogBody>
        <DialogFooter>
          <Button isDisabled={save.isPending} onPress={submit}>
            保存
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
