// Starts a one-to-one conversation with an owner (V number) or a provider (D number) after
// the operator has looked the user up and seen who it is.
import { useRef, useState } from 'react';
import { useMutation } from '@tanstack/react-query';
import { Search } from 'lucide-react';
import { newIdempotencyKey } from '@/api/client';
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
import { Input } from '@/components/ui/input';
import { messageBus } from '@/messages/message-bus';
import { communicationApi } from './communication-api';
import {
  DIRECT_TARGET_ERROR,
  directCreateText,
  directTargetBlocked,
  directTargetName,
  normalizeDirectTargetNo,
} from './communication-rules';
import type { Conversation, DirectCreateMeta, DirectTarget } from './communication-types';

const failure = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;

export function NewDirectConversationDialog({
  canStart,
  onClose,
  onCreated,
}: {
  canStart: boolean;
  onClose: () => void;
  onCreated: (conversation: Conversation, meta: DirectCreateMeta) => void;
}) {
  const [number, setNumber] = useState('');
  const [subject, setSubject] = useState('');
  const [fieldError, setFieldError] = useState<string | null>(null);
  const [found, setFound] = useState<DirectTarget | null>(null);
  const key = useRef<string | null>(null);
  const lookup = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: (businessNo: string) => communicationApi.lookupDirectTarget(businessNo),
    onSuccess: (target) => setFound(target),
    onError: (error) => messageBus.error(failure(error, '用户查询失败')),
  });
  const create = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: (input: { targetBusinessId: string; subject?: string }) => {
      key.current ??= newIdempotencyKey();
      return communicationApi.createDirectConversation(input, key.current);
    },
    onSuccess: ({ conversation, meta }) => {
      key.current = null;
      messageBus.success(directCreateText(meta));
      onCreated(conversation, meta);
    },
    onError: (error) => messageBus.error(failure(error, '一对一会话创建失败')),
  });
  const busy = lookup.isPending || create.isPending;
  const normalized = normalizeDirectTargetNo(number);
  const search = () => {
    if (!normalized) {
      setFieldError(DIRECT_TARGET_ERROR);
      return;
    }
    setFieldError(null);
    lookup.mutate(normalized);
  };
  const confirmed = found !== null && normalized !== null && found.businessNo === normalized;
  const blocked = found ? directTargetBlocked(found) : false;
  const start = () => {
    if (!canStart) {
      messageBus.warning('当前账号或通讯配置不允许新建一对一会话');
      return;
    }
    if (!confirmed || !normalized) {
      messageBus.warning('请先查询并确认目标用户');
      return;
    }
    const trimmed = subject.trim();
    create.mutate({ targetBusinessId: normalized, ...(trimmed ? { subject: trimmed } : {}) });
  };
  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent dismissable={!busy}>
        <DialogHeader>
          <DialogTitle>新建一对一会话</DialogTitle>
          <DialogDescription>
            输入老板 V 号或打手 D 号，确认身份后即可主动发起不依赖订单的会话。
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          <FormField id="direct-target-no" label="目标业务编号">
            <div className="flex gap-2">
              <Input
                id="direct-target-no"
                className="font-mono"
                maxLength={32}
                placeholder="例如 V12345 或 D12345"
                value={number}
                aria-invalid={fieldError !== null || undefined}
                onChange={(event) => {
                  setNumber(event.target.value.toUpperCase());
                  setFound(null);
                  setFieldError(null);
                  key.current = null;
                }}
                onKeyDown={(event) => {
                  if (event.key === 'Enter') search();
                }}
              />
              <Button variant="outline" isDisabled={busy} onPress={search}>
                <Search />
                查询
              </Button>
            </div>
          </FormField>
          {fieldError && <p className="text-sm text-destructive">{fieldError}</p>}
          {found && (
            <div className="flex flex-wrap items-center gap-2 rounded-md border p-3 text-sm">
              <span className="font-medium">{directTargetName(found)}</span>
              <Badge variant="secondary">{found.accountType === 'OWNER' ? '老板' : '打手'}</Badge>
              <span className="font-mono text-xs text-muted-foreground">{found.businessNo}</span>
              {blocked && <Badge variant="destructive">账号已停用</Badge>}
            </div>
          )}
          <FormField id="direct-subject" label="会话主题（可选）">
            <Input
              id="direct-subject"
              maxLength={100}
              placeholder="例如：订单回访、账号协助或风险提醒"
              value={subject}
              onChange={(event) => {
                setSubject(event.target.value);
                key.current = null;
              }}
            />
          </FormField>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={busy} onPress={onClose}>
            取消
          </Button>
          <Button isDisabled={!canStart || !confirmed || blocked || busy} onPress={start}>
            发起会话
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
