// Transfer and close, in one dialog. A resubmission of the same command keeps its
// idempotency key, so a retry after a lost reply cannot act twice.
import { useState } from 'react';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { newIdempotencyKey } from '@/api/client';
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
import { Textarea } from '@/components/ui/textarea';
import { TreeSelect } from '@/components/ui/tree-select';
import { messageBus } from '@/messages/message-bus';
import { communicationApi, invalidateCommunicationQueues } from './communication-api';
import {
  ACTION_REASON_MAX,
  SignatureKeys,
  actionSignature,
  presetTransferTarget,
  type ConversationAction,
} from './communication-rules';
import type { CommunicationAssignee, Conversation } from './communication-types';

const failure = (error: unknown) =>
  error instanceof Error && error.message ? error.message : '会话操作失败';

export function ConversationActionDialog({
  action,
  conversation,
  assignees,
  onClose,
  onClosedConversation,
}: {
  action: ConversationAction;
  conversation: Conversation;
  assignees: readonly CommunicationAssignee[];
  onClose: () => void;
  onClosedConversation: () => void;
}) {
  const client = useQueryClient();
  // Mounted anew for every action and conversation, so the preset and the key start fresh.
  const [target, setTarget] = useState<string | null>(() =>
    presetTransferTarget(assignees, conversation.assigneeAdminId),
  );
  const [reason, setReason] = useState('');
  const [keys] = useState(() => new SignatureKeys(newIdempotencyKey));
  const transfer = action === 'TRANSFER';
  const kind = conversation.type === 'DIRECT' ? '主动会话' : '客服会话';
  const run = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () => {
      const trimmed = reason.trim();
      const key = keys.keyFor(
        actionSignature({ action, conversationId: conversation.id, targetAdminId: target, reason }),
      );
      return transfer
        ? communicationApi.transferConversation(
            conversation.id,
            { assigneeAdminId: target ?? '', expectedVersion: conversation.version, reason: trimmed },
            key,
          )
        : communicationApi.closeConversation(
            conversation.id,
            { expectedVersion: conversation.version, reason: trimmed },
            key,
          );
    },
    onSuccess: (result) => {
      keys.forget();
      messageBus.success(transfer ? '会话已成功转派' : '会话已成功关闭');
      invalidateCommunicationQueues(client, result?.id ?? conversation.id);
      onClose();
      if (!transfer) onClosedConversation();
    },
    onError: (error) => {
      invalidateCommunicationQueues(client, conversation.id);
      messageBus.error(failure(error));
    },
  });
  const blocked = run.isPending || reason.trim() === '' || (transfer && !target);
  return (
    <Dialog open onOpenChange={(open) => !open && !run.isPending && onClose()}>
      <DialogContent dismissable={!run.isPending}>
        <DialogHeader>
          <DialogTitle>{`${transfer ? '转派' : '关闭'}${kind}`}</DialogTitle>
          <DialogDescription>
            {transfer
              ? '将当前会话转交给其他客服处理，转派后将完整保留历史沟通记录。'
              : '结束当前沟通并归档会话，请确认用户诉求已处理完毕。'}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          {transfer && (
            <FormField id="conversation-transfer-target" label="目标客服">
              <TreeSelect
                id="conversation-transfer-target"
                aria-label="目标客服"
                placeholder="选择具备读写权限的客服"
                options={assignees.map((a) => ({
                  value: a.adminId,
                  label: a.displayName,
                  textValue: a.displayName,
                }))}
                value={target}
                onValueChange={(value) => {
                  keys.forget();
                  setTarget(value);
                }}
              />
            </FormField>
          )}
          <FormField id="conversation-action-reason" label={transfer ? '转派原因' : '关闭原因'}>
            <Textarea
              id="conversation-action-reason"
              maxLength={ACTION_REASON_MAX}
              placeholder="请详细描述转派或关闭的原因，以便进行审计与追溯"
              value={reason}
              onChange={(event) => {
                keys.forget();
                setReason(event.target.value);
              }}
            />
          </FormField>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={run.isPending} onPress={onClose}>
            取消
          </Button>
          <Button isDisabled={blocked} onPress={() => run.mutate()}>
            确认提交
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
