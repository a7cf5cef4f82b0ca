// The audited reveal of one sensitive order-form value. The revealed text lives only in this
// dialog's state: "关闭并清除" forgets it, and the page mounts a new dialog per order.
import { useMutation } from '@tanstack/react-query';
import { useState } from 'react';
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
import { isApiError } from '@/api/client';
import { messageBus } from '@/messages/message-bus';
import { orderOperations } from './orders-api';

export interface RevealTarget {
  documentId: string;
  label: string;
}

export interface SensitiveValueRevealDialogProps {
  orderId: string | undefined;
  orderVersion: number | undefined;
  target: RevealTarget | null;
  onClose: () => void;
  /** A stale version refetches the order. */
  onStale: () => void;
}

export const MAX_PURPOSE_CHARS = 500;

export function SensitiveValueRevealDialog({
  orderId,
  orderVersion,
  target,
  onClose,
  onStale,
}: SensitiveValueRevealDialogProps) {
  const [purpose, setPurpose] = useState('');
  const [revealed, setRevealed] = useState<string | null>(null);
  const reveal = useMutation({
    mutationFn: async () => {
      if (!orderId || !target || orderVersion === undefined)
        throw new Error('订单或敏感字段上下文已失效，请重新打开查看弹窗');
      return orderOperations.ordersRevealSensitiveValue(orderId, target.documentId, {
        reason: purpose.trim(),
        expectedVersion: orderVersion,
      });
    },
    onSuccess: (data) => setRevealed(typeof data?.value === 'string' ? data.value : ''),
    onError: (error) => {
      if (isApiError(error) && error.status === 409) onStale();
      messageBus.error(error instanceof Error && error.message ? error.message : '敏感资料查看失败');
    },
  });
  const { reset } = reveal;
  const forget = () => {
    setPurpose('');
    setRevealed(null);
    reset();
  };
  const sending = reveal.isPending;
  const close = () => {
    forget();
    onClose();
  };
  return (
    <Dialog open={target !== null} onOpenChange={(open) => !open && !sending && close()}>
      <DialogContent dismissable={!sending} showCloseButton={!sending}>
        <DialogHeader>
          <DialogTitle>查看敏感资料</DialogTitle>
          <DialogDescription>本次查看会写入审计；结果仅在当前窗口临时展示。</DialogDescription>
        </DialogHeader>
        <DialogBody className="grid gap-3">
          <p className="text-sm">字段名：{target?.label}</p>
          {revealed === null ? (
            <FormField id="reveal-purpose" label="查看用途（必填）">
              <Textarea
                id="reveal-purpose"
                maxLength={MAX_PURPOSE_CHARS}
                placeholder="请说明查看敏感资料的具体业务原因"
                value={purpose}
                disabled={sending}
                onChange={(event) => setPurpose(event.currentTarget.value)}
              />
            </FormField>
          ) : (
            <div className="grid gap-2 rounded-md border border-amber-300 bg-amber-50 p-3 dark:border-amber-700 dark:bg-amber-950/40">
              <p className="text-xs text-amber-700 dark:text-amber-300">敏感内容，请勿传播或截图</p>
              <p data-revealed-value className="break-all font-mono text-base">
                {revealed}
              </p>
              <Button
                size="sm"
                variant="outline"
                className="justify-self-start"
                onPress={() => {
                  void navigator.clipboard
                    ?.writeText(revealed)
                    .then(() => messageBus.success('敏感资料已复制，请妥善使用'));
                }}
              >
                复制内容
              </Button>
            </div>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={sending} onPress={close}>
            关闭并清除
          </Button>
          {revealed === null ? (
            <Button isDisabled={sending || purpose.trim().length === 0} onPress={() => reveal.mutate()}>
              确认查看
            </Button>
          ) : null}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
