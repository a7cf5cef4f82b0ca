// The error-message centre's dialogs: edit (or view), reset and history.
import { useEffect, useReducer, useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { isApiError } from '@/api/client';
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
import { Textarea } from '@/components/ui/textarea';
import { DictionaryLabel } from '@/dictionaries';
import { formatDateTime } from '@/lib/format';
import { useFingerprintedIdempotencyKey } from '@/lib/list-page';
import { messageBus } from '@/messages/message-bus';
import {
  errorMessageKeys,
  getErrorMessage,
  getErrorMessageHistory,
  resetErrorMessage,
  updateErrorMessage,
  type ErrorMessageDetail,
} from './error-messages-api';
import {
  closedOverrideForm,
  isOverrideStale,
  overrideFormReducer,
  validateChangeReason,
  validateErrorMessageOverride,
} from './error-message-rules';

function useMessageDetail(messageKey: string) {
  return useQuery({
    queryKey: errorMessageKeys.detail(messageKey),
    queryFn: ({ signal }) => getErrorMessage(messageKey, signal),
    meta: { suppressGlobalError: true },
  });
}

function DetailCard({ detail }: { detail: ErrorMessageDetail }) {
  return (
    <dl className="grid grid-cols-3 gap-3 rounded-md border bg-muted/40 p-3 text-sm">
      <div>
        <dt className="text-xs text-muted-foreground">错误码 / HTTP</dt>
        <dd className="font-mono">{`${detail.code} · ${detail.httpStatus}`}</dd>
      </div>
      <div>
        <dt className="text-xs text-muted-foreground">分类 / 当前版本</dt>
        <dd>
          <DictionaryLabel code="ERROR_MESSAGE_TYPE" value={detail.type} />
          {` · v${detail.version}`}
        </dd>
      </div>
      <div>
        <dt className="text-xs text-muted-foreground">代码默认文案</dt>
        <dd>{detail.defaultMessage}</dd>
      </div>
    </dl>
  );
}

function LoadState({ query }: { query: ReturnType<typeof useMessageDetail> }) {
  if (query.isPending) return <p className="text-sm text-muted-foreground">正在读取最新版本…</p>;
  return (
    <div role="alert" className="flex items-center gap-2 text-sm">
      {query.error?.message}
      <Button variant="outline" size="sm" onPress={() => void query.refetch()}>
        重新加载
      </Button>
    </div>
  );
}

function useAfterChange() {
  const queryClient = useQueryClient();
  return async (saved: ErrorMessageDetail) => {
    queryClient.setQueryData(errorMessageKeys.detail(saved.messageKey), saved);
    await Promise.all([
      queryClient.invalidateQueries({ queryKey: errorMessageKeys.types }),
      queryClient.invalidateQueries({ queryKey: errorMessageKeys.listOfType(saved.type) }),
      queryClient.invalidateQueries({ queryKey: ['error-message-history', saved.messageKey] }),
    ]);
  };
}

export function EditMessageDialog({
  messageKey,
  canManage,
  onClose,
}: {
  messageKey: string;
  canManage: boolean;
  onClose: () => void;
}) {
  const detail = useMessageDetail(messageKey);
  const [form, dispatch] = useReducer(overrideFormReducer, closedOverrideForm);
  const keyFor = useFingerprintedIdempotencyKey();
  const afterChange = useAfterChange();
  useEffect(() => dispatch({ type: 'open', messageKey }), [messageKey]);
  useEffect(() => {
    if (detail.data)
      dispatch({
        type: 'detail',
        messageKey: detail.data.messageKey,
        version: detail.data.version,
        customMessage: detail.data.customMessage,
        defaultMessage: detail.data.defaultMessage,
      });
  }, [detail.data]);
  const save = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () => {
      const body = {
        expectedVersion: form.baseVersion ?? 0,
        customMessage: form.text.trim(),
        reason: form.reason.trim(),
      };
      return updateErrorMessage(messageKey, body, keyFor({ messageKey, ...body }));
    },
    onSuccess: async (saved) => {
      await afterChange(saved);
      messageBus.success('错误提示文案已更新');
      onClose();
    },
    onError: (error) => {
      if (isApiError(error) && error.code === 'CONFIGURATION_VERSION_CONFLICT') {
        dispatch({ type: 'conflict' });
        void detail.refetch();
        messageBus.warning('该文案已被其他管理员修改，请对比最新版本后确认');
        return;
      }
      messageBus.error(error instanceof Error && error.message ? error.message : '错误提示文案更新失败');
    },
  });
  const data = detail.data;
  const textError = data
    ? validateErrorMessageOverride(form.text, data.allowedVariables, data.requiredVariables)
    : undefined;
  const reasonError = validateChangeReason(form.reason);
  const stale = isOverrideStale(form, data?.version);
  const canSave = canManage && data !== undefined && !textError && !reasonError && !save.isPending && !stale;
  return (
    <Dialog open onOpenChange={(open) => !open && !save.isPending && onClose()}>
      <DialogContent dismissable={!save.isPending} className="sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>{canManage ? '编辑错误提示' : '错误提示详情'}</DialogTitle>
          <DialogDescription>{messageKey}</DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          {!data ? (
            <LoadState query={detail} />
          ) : (
            <>
              <DetailCard detail={data} />
              <p className="flex flex-wrap items-center gap-1 text-sm">
                允许变量：
                {data.allowedVariables.length === 0
                  ? '无'
                  : data.allowedVariables.map((name) => (
                      <Badge key={name} variant="outline">{`{{${name}}}`}</Badge>
                    ))}
                {data.requiredVariables.length > 0 && `（必填变量 ${data.requiredVariables.length} 个）`}
              </p>
              {stale && (
                <div
                  role="alert"
                  className="flex flex-col gap-2 rounded-md border border-amber-500/40 bg-amber-500/10 p-3 text-sm"
                >
                  <span>{`服务器已是 v${data.version}，当前表单基于 v${form.baseVersion ?? 0}。不会自动覆盖他人的变更。`}</span>
                  <span>{`最新生效文案：${data.effectiveMessage}`}</span>
                  <Button
                    variant="outline"
                    size="sm"
                    className="self-start"
                    onPress={() => dispatch({ type: 'adopt', version: data.version })}
                  >
                    保留当前文案并采用最新版本号
                  </Button>
                </div>
              )}
              <FormField id="override-text" label="覆盖文案">
                <Textarea
                  id="override-text"
                  value={form.text}
                  maxLength={300}
                  readOnly={!canManage}
                  onChange={(event) => dispatch({ type: 'text', text: event.target.value })}
                />
              </FormField>
              {canManage && textError && <p className="text-sm text-destructive">{textError}</p>}
              {canManage ? (
                <FormField id="override-reason" label="变更原因">
                  <Textarea
                    id="override-reason"
                    value={form.reason}
                    maxLength={3000}
                    onChange={(event) => dispatch({ type: 'reason', reason: event.target.value })}
                  />
                </FormField>
              ) : (
                <dl className="text-sm">
                  <dt className="text-xs text-muted-foreground">最近变更</dt>
                  <dd>{`${data.updatedByNameSnapshot ?? '从未覆盖'} · ${data.updatedAtBusiness ? formatDateTime(data.updatedAtBusiness) : '—'} · ${data.reason ?? '—'}`}</dd>
                </dl>
              )}
            </>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={save.isPending} onPress={onClose}>
            {canManage ? '取消' : '关闭'}
          </Button>
          {canManage && (
            <Button isDisabled={!canSave} onPress={() => save.mutate()}>
              保存
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function ResetMessageDialog({ messageKey, onClose }: { messageKey: string; onClose: () => void }) {
  const detail = useMessageDetail(messageKey);
  const [reason, setReason] = useState('');
  const [base, setBase] = useState<{ key: string; version: number } | null>(null);
  const [conflict, setConflict] = useState(false);
  const keyFor = useFingerprintedIdempotencyKey();
  const afterChange = useAfterChange();
  const data = detail.data;
  if (data && (base === null || base.key !== messageKey)) setBase({ key: messageKey, version: data.version });
  const stale = conflict && data !== undefined && base?.version !== data.version;
  const reset = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () => {
      const body = { expectedVersion: base?.version ?? 0, reason: reason.trim() };
      return resetErrorMessage(messageKey, body, keyFor({ messageKey, ...body }));
    },
    onSuccess: async (saved) => {
      await afterChange(saved);
      messageBus.success('已恢复代码默认文案');
      onClose();
    },
    onError: (error) => {
      if (isApiError(error) && error.code === 'CONFIGURATION_VERSION_CONFLICT') {
        setConflict(true);
        void detail.refetch();
        return;
      }
      messageBus.error(error instanceof Error && error.message ? error.message : '恢复默认文案失败');
    },
  });
  const canReset = data !== undefined && !validateChangeReason(reason) && !reset.isPending && !stale;
  return (
    <Dialog open onOpenChange={(open) => !open && !reset.isPending && onClose()}>
      <DialogContent dismissable={!reset.isPending}>
        <DialogHeader>
          <DialogTitle>恢复默认文案</DialogTitle>
          <DialogDescription>
            恢复会清空当前覆盖文案、递增版本并追加一条 RESET 历史，不会删除历史记录。
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          {!data ? <LoadState query={detail} /> : <DetailCard detail={data} />}
          {stale && data && (
            <div
              role="alert"
              className="flex items-center gap-2 rounded-md border border-amber-500/40 bg-amber-500/10 p-3 text-sm"
            >
              {`文案已更新到 v${data.version}，请确认后采用最新版本。`}
              <Button
                variant="outline"
                size="sm"
                onPress={() => {
                  setBase({ key: messageKey, version: data.version });
                  setConflict(false);
                }}
              >
                采用最新版本
              </Button>
            </div>
          )}
          <FormField id="reset-reason" label="恢复原因">
            <Textarea
              id="reset-reason"
              value={reason}
              maxLength={3000}
              onChange={(event) => setReason(event.target.value)}
            />
          </FormField>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={reset.isPending} onPress={onClose}>
            取消
          </Button>
          <Button variant="destructive" isDisabled={!canReset} onPress={() => reset.mutate()}>
            确认恢复
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function HistoryDialog({ messageKey, onClose }: { messageKey: string; onClose: () => void }) {
  const [page, setPage] = useState({ key: messageKey, page: 1 });
  const current = page.key === messageKey ? page.page : 1;
  const history = useQuery({
    queryKey: errorMessageKeys.history(messageKey, current),
    queryFn: ({ signal }) => getErrorMessageHistory(messageKey, { page: current, pageSize: 20 }, signal),
    meta: { suppressGlobalError: true },
  });
  const copy = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      messageBus.success('历史文案已复制，可作为一次新的修改提交');
    } catch {
      messageBus.error('无法访问系统剪贴板');
    }
  };
  const data = history.data;
  const pages = Math.max(data?.totalPages ?? 0, 1);
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>变更历史</DialogTitle>
          <DialogDescription>{messageKey}</DialogDescription>
        </DialogHeader>
        <DialogBody className="flex max-h-[60vh] flex-col gap-2 overflow-auto">
          {history.isPending && <p className="text-sm text-muted-foreground">正在读取变更历史…</p>}
          {history.isError && (
            <div role="alert" className="flex items-center gap-2 text-sm">
              {history.error.message}
              <Button variant="outline" size="sm" onPress={() => void history.refetch()}>
                重新加载
              </Button>
            </div>
          )}
          {data?.items.length === 0 && <p className="text-sm text-muted-foreground">该文案尚无修改历史</p>}
          {data?.items.map((entry) => (
            <article key={entry.historyNo} className="flex flex-col gap-1 rounded-md border p-3 text-sm">
              <span className="flex items-center gap-2">
                <Badge variant={entry.action === 'RESET' ? 'outline' : 'secondary'}>
                  <DictionaryLabel code="ERROR_MESSAGE_HISTORY_ACTION" value={entry.action} />
                </Badge>
                {`v${entry.version}`}
                <span className="text-xs text-muted-foreground">{`${entry.updatedByNameSnapshot} · ${formatDateTime(entry.updatedAtBusiness)}`}</span>
              </span>
              <span>{entry.effectiveMessage}</span>
              <span className="text-xs text-muted-foreground">{`原因：${entry.reason}`}</span>
              <span className="font-mono text-xs text-muted-foreground">{`请求 ID：${entry.requestId}`}</span>
              <Button
                variant="outline"
                size="sm"
                className="self-start"
                onPress={() => void copy(entry.customMessage ?? entry.defaultMessage)}
              >
                复制文案
              </Button>
            </article>
          ))}
        </DialogBody>
        <DialogFooter className="items-center">
          <span className="mr-auto text-xs text-muted-foreground">{`共 ${data?.total ?? 0} 条 · 第 ${current} / ${pages} 页`}</span>
          <Button
            variant="outline"
            size="sm"
            isDisabled={current <= 1}
            onPress={() => setPage({ key: messageKey, page: current - 1 })}
          >
            上一页
          </Button>
          <Button
            variant="outline"
            size="sm"
            isDisabled={current >= pages}
            onPress={() => setPage({ key: messageKey, page: current + 1 })}
          >
            下一页
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
