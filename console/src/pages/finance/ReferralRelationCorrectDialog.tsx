// 纠错推荐关系: the old relation is kept as corrected and a new active one is made.
import { useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Button } from '@/components/ui/button';
import {
  DialogBody,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '@/components/ui/dialog';
import { FormField } from '@/components/ui/form-field';
import { TreeSelect } from '@/components/ui/tree-select';
import { formatBasisPoints } from '@/lib/format';
import { messageBus } from '@/messages/message-bus';
import { ReferralCommandDialog } from './ReferralProgramDialogs';
import { ReasonField, failureText } from './settlement-parts';
import { referralKeys, referrals, type ReferralRelation } from './referrals-api';
import { COMMISSION_CREATED, REASON_MAX, correctionProblem, reasonLength } from './referrals-model';

export function ReferralRelationCorrectDialog({
  relation,
  onClose,
}: {
  relation: ReferralRelation;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const [programId, setProgramId] = useState<string | null>(null);
  const [reason, setReason] = useState('');
  const programs = useQuery({
    queryKey: referralKeys.enabledPrograms,
    queryFn: ({ signal }) => referrals.enabledPrograms(signal),
  });
  const run = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: (body: { newReferralProgramId: string; reason: string }) =>
      referrals.correctRelation(relation.documentId, body),
    onSuccess: async () => {
      messageBus.success('原关系已标记为纠错，并创建新的有效关系');
      await queryClient.invalidateQueries({ queryKey: referralKeys.all });
      onClose();
    },
    onError: (error) => messageBus.error(failureText(error, '推荐关系纠错失败')),
  });
  const problem = correctionProblem(relation, programId, reason);
  const submit = () => {
    if (problem) messageBus.error(problem);
    else if (programId) run.mutate({ newReferralProgramId: programId, reason: reason.trim() });
  };
  const current = relation.referralProgram?.documentId;
  const options = (programs.data ?? []).map((program) => ({
    value: program.documentId,
    textValue: `${program.subjectName} ${program.code}`,
    disabled: program.documentId === current,
    label: (
      <span className="flex items-baseline gap-2">
        <span>{program.subjectName}</span>
        <span className="font-mono text-xs text-muted-foreground">
          {`${program.code} · ${formatBasisPoints(program.rateBps)}`}
        </span>
      </span>
    ),
  }));
  return (
    <ReferralCommandDialog busy={run.isPending} onClose={onClose}>
      <DialogHeader>
        <DialogTitle>纠错推荐关系</DialogTitle>
        <DialogDescription>不会覆盖原记录：旧关系转为已纠错，新建有效关系。</DialogDescription>
      </DialogHeader>
      <DialogBody className="flex flex-col gap-3">
        <p className="text-sm text-muted-foreground">
          {`${relation.owner?.ownerNo ?? '—'} · ${relation.referralProgram?.subjectName ?? '—'} · ${relation.codeSnapshot}`}
        </p>
        <FormField id="referral-correct-program" label="新的已启用推荐主体">
          {programs.isError ? (
            <Button variant="outline" onPress={() => void programs.refetch()}>
              推荐主体读取失败，点击重试
            </Button>
          ) : (
            <TreeSelect
              id="referral-correct-program"
              aria-label="新的已启用推荐主体"
              searchable
              placeholder="选择推荐主体"
              emptyContent={programs.isPending ? '正在读取推荐主体' : '没有可用推荐主体'}
              options={options}
              value={programId}
              onValueChange={(value) => setProgramId(value)}
            />
          )}
        </FormField>
        <ReasonField
          id="referral-correct-reason"
          label="纠错原因"
          value={reason}
          onChange={setReason}
          max={REASON_MAX}
          hint={`请选择新主体，原因至少 5 个字；当前 ${reasonLength(reason)} 个字。`}
        />
      </DialogBody>
      <DialogFooter>
        <Button variant="outline" isDisabled={run.isPending} onPress={onClose}>
          取消
        </Button>
        <Button
          isDisabled={run.isPending || problem !== null || relation.firstOrderState === COMMISSION_CREATED}
          onPress={submit}
        >
          确认纠错
        </Button>
      </DialogFooter>
    </ReferralCommandDialog>
  );
}
