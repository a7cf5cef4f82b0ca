// The programme's two dialogs: create or edit its rules, and enable or disable its code.
import { useState, type ReactNode } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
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
import { Switch } from '@/components/ui/switch';
import { TreeSelect } from '@/components/ui/tree-select';
import { useDictionary } from '@/dictionaries';
import { dictionaryLabel } from '@/dictionaries/dictionary-api';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import { ReasonField, failureText } from './settlement-parts';
import { referralKeys, referrals, type ReferralProgram } from './referrals-api';
import {
  NAME_MAX,
  REASON_MAX,
  canSaveProgram,
  checkProgram,
  initialProgramForm,
  reasonAccepted,
  reasonLength,
  windowInvalid,
  type ProgramForm,
} from './referrals-model';

export function ReferralCommandDialog({
  busy,
  onClose,
  children,
}: {
  busy: boolean;
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <Dialog
      open
      onOpenChange={(open) => {
        if (!open && !busy) onClose();
      }}
    >
      <DialogContent dismissable={!busy} showCloseButton={!busy}>
        {children}
      </DialogContent>
    </Dialog>
  );
}

const SUBJECT_TYPES = ['SERVICE_PROVIDER', 'STREAMER'] as const;

/** `program` null: a new subject. */
export function ReferralProgramDialog({
  program,
  onClose,
}: {
  program: ReferralProgram | null;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const permissions = usePermissions();
  const canReadProviders = permissions.has('service-provider.read');
  const subjectTypes = useDictionary('REFERRAL_SUBJECT_TYPE');
  const [form, setForm] = useState<ProgramForm>(() => initialProgramForm(program, canReadProviders));
  const edit = (patch: Partial<ProgramForm>) => setForm((current) => ({ ...current, ...patch }));
  const isNew = program === null;
  const provider = form.subjectType === 'SERVICE_PROVIDER';
  const candidates = useQuery({
    queryKey: referralKeys.providerOptions,
    queryFn: ({ signal }) => referrals.providerCandidates(signal),
    enabled: isNew && canReadProviders,
  });
  const save = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: async (checked: ReturnType<typeof checkProgram>) => {
      if ('create' in checked) await referrals.createProgram(checked.create);
      else if ('update' in checked && program)
        await referrals.updateProgram(program.documentId, checked.update);
    },
    onSuccess: async () => {
      messageBus.success(isNew ? '推荐主体与代码已创建' : '推荐规则已更新，仅影响新关系');
      await queryClient.invalidateQueries({ queryKey: referralKeys.all });
      onClose();
    },
    onError: (error) => messageBus.error(failureText(error, '推荐计划保存失败')),
  });
  const submit = () => {
    const checked = checkProgram(form, program, canReadProviders);
    if ('error' in checked) messageBus.error(checked.error);
    else save.mutate(checked);
  };
  const typeOptions = SUBJECT_TYPES.map((value) => {
    const label = dictionaryLabel(subjectTypes, value);
    const locked =
      value === 'SERVICE_PROVIDER' && !canReadProviders && program?.subjectType !== 'SERVICE_PROVIDER';
    return {
      value,
      label: locked ? `${label}（无候选权限）` : label,
      disabled: locked && isNew,
    };
  });
  const providerOptions = (candidates.data ?? []).map((candidate) => ({
    value: candidate.documentId,
    textValue: `${candidate.displayName} ${candidate.serviceProviderNo}`,
    label: (
      <span className="flex items-baseline gap-2">
        <span>{candidate.displayName}</span>
        <span className="font-mono text-xs text-muted-foreground">{candidate.serviceProviderNo}</span>
      </span>
    ),
  }));
  const boundProvider = program?.serviceProvider
    ? [program.serviceProvider.displayName, program.serviceProvider.serviceProviderNo]
        .filter(Boolean)
        .join(' · ')
    : '';
  return (
    <ReferralCommandDialog busy={save.isPending} onClose={onClose}>
      <DialogHeader>
        <DialogTitle>{isNew ? '创建推荐主体' : '编辑推荐规则'}</DialogTitle>
        <DialogDescription>比例变化只影响新推荐关系；已有主体的类型和收款打手不可修改。</DialogDescription>
      </DialogHeader>
      <DialogBody className="flex flex-col gap-3">
        <FormField id="referral-program-type" label="主体类型">
          <TreeSelect
            id="referral-program-type"
            aria-label="主体类型"
            options={typeOptions}
            value={form.subjectType}
            readOnly={!isNew}
            onValueChange={(value) => value && edit({ subjectType: value, providerId: null })}
          />
        </FormField>
        {isNew && !canReadProviders && (
          <p role="note" className="text-sm text-amber-700 dark:text-amber-400">
            当前岗位无 service-provider.read，无法核验收款打手，已禁用平台打手主体创建。
          </p>
        )}
        {provider && (
          <FormField id="referral-program-provider" label="收款打手">
            {isNew ? (
              candidates.isError ? (
                <Button variant="outline" onPress={() => void candidates.refetch()}>
                  打手候选读取失败，点击重试
                </Button>
              ) : (
                <TreeSelect
                  id="referral-program-provider"
                  aria-label="收款打手"
                  searchable
                  placeholder="选择收款打手"
                  emptyContent={
                    candidates.isPending && canReadProviders ? '正在读取打手候选' : '没有可用打手'
                  }
                  disabled={!canReadProviders}
                  options={providerOptions}
                  value={form.providerId}
                  onValueChange={(value) => {
                    const chosen = candidates.data?.find((candidate) => candidate.documentId === value);
                    edit({ providerId: value, ...(chosen ? { subjectName: chosen.displayName } : {}) });
                  }}
                />
              )
            ) : (
              <Input id="referral-program-provider" readOnly value={boundProvider || '未返回绑定打手'} />
            )}
          </FormField>
        )}
        <FormField id="referral-program-name" label="主体名称">
          <Input
            id="referral-program-name"
            maxLength={NAME_MAX}
            placeholder="例如：主播昵称或打手展示名"
            value={form.subjectName}
            onChange={(event) => edit({ subjectName: event.target.value })}
          />
        </FormField>
        <div className="flex items-end gap-4">
          <FormField id="referral-program-rate" label="首单提成（%）" className="w-48">
            <Input
              id="referral-program-rate"
              type="number"
              inputMode="decimal"
              min={0}
              max={100}
              step={0.01}
              placeholder="例如：5"
              value={form.rateText}
              onChange={(event) => edit({ rateText: event.target.value })}
            />
          </FormField>
          {isNew && (
            <Switch isSelected={form.enabled} onChange={(enabled) => edit({ enabled })}>
              创建后启用
            </Switch>
          )}
        </div>
        <FormField id="referral-program-window" label="生效 / 失效时间（可空）">
          <DateTimeRangePicker
            id="referral-program-window"
            aria-label="生效 / 失效时间（可空）"
            startLabel="生效时间"
            endLabel="失效时间"
            invalid={windowInvalid(form.from, form.to)}
            value={{ start: form.from, end: form.to }}
            onChange={(range) => edit({ from: range.start, to: range.end })}
          />
        </FormField>
      </DialogBody>
      <DialogFooter>
        <Button variant="outline" isDisabled={save.isPending} onPress={onClose}>
          取消
        </Button>
        <Button
          isDisabled={save.isPending || !canSaveProgram(form, program, canReadProviders)}
          onPress={submit}
        >
          保存
        </Button>
      </DialogFooter>
    </ReferralCommandDialog>
  );
}

export function ReferralProgramStatusDialog({
  program,
  onClose,
}: {
  program: ReferralProgram;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const [reason, setReason] = useState('');
  const enabled = program.status === 'ENABLED';
  const run = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () =>
      referrals.setProgramStatus(program.documentId, {
        status: enabled ? 'DISABLED' : 'ENABLED',
        reason: reason.trim(),
      }),
    onSuccess: async () => {
      messageBus.success('推荐码状态已更新，历史关系未删除');
      await queryClient.invalidateQueries({ queryKey: referralKeys.all });
      onClose();
    },
    onError: (error) => messageBus.error(failureText(error, '状态更新失败')),
  });
  const submit = () => {
    if (!reasonAccepted(reason)) messageBus.error('状态变更原因至少填写 5 个字');
    else run.mutate();
  };
  return (
    <ReferralCommandDialog busy={run.isPending} onClose={onClose}>
      <DialogHeader>
        <DialogTitle>{enabled ? '停用推荐码' : '启用推荐码'}</DialogTitle>
        <DialogDescription>状态变化只影响新关系，历史关系和佣金快照保留。</DialogDescription>
      </DialogHeader>
      <DialogBody className="flex flex-col gap-3">
        <p className="text-sm">
          <span className="font-semibold">{program.code}</span>
          <span className="ml-2 text-muted-foreground">{program.subjectName}</span>
        </p>
        <ReasonField
          id="referral-program-status-reason"
          label="操作原因"
          value={reason}
          onChange={setReason}
          max={REASON_MAX}
          hint={`至少 5 个字，当前 ${reasonLength(reason)} 个字。`}
        />
      </DialogBody>
      <DialogFooter>
        <Button variant="outline" isDisabled={run.isPending} onPress={onClose}>
          取消
        </Button>
        <Button isDisabled={run.isPending || !reasonAccepted(reason)} onPress={submit}>
          确认
        </Button>
      </DialogFooter>
    </ReferralCommandDialog>
  );
}
