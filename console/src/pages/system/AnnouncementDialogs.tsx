// The announcement editor (read-only once published or cancelled) and the publish / cancel
// confirmation. Announcement texts are shown only as text.
import { useState } from 'react';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { isApiError, newIdempotencyKey, serverNow } from '@/api/client';
import { Button } from '@/components/ui/button';
import { DateTimePicker } from '@/components/ui/date-picker';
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
import { Textarea } from '@/components/ui/textarea';
import { DictionaryLabel, DictionarySelect } from '@/dictionaries';
import { formatDateTime } from '@/lib/format';
import { useFingerprintedIdempotencyKey } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import {
  announcementBody,
  draftFromAnnouncement,
  editorFingerprint,
  isReadOnlyAnnouncement,
  validateAnnouncementDraft,
  type Announcement,
  type AnnouncementDraft,
} from './announcement-model';
import {
  announcementKeys,
  cancelAnnouncement,
  createAnnouncement,
  publishAnnouncement,
  updateAnnouncement,
} from './announcements-api';

const failureText = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;

export function AnnouncementEditorDialog({
  announcement,
  onClose,
}: {
  announcement: Announcement | null;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  // Drawn once per opening: the dialog is mounted anew each time it opens.
  const [sessionId] = useState(() => newIdempotencyKey());
  const [draft, setDraft] = useState<AnnouncementDraft>(() => draftFromAnnouncement(announcement));
  const [advanced, setAdvanced] = useState(() => Object.keys(announcement?.payload ?? {}).length > 0);
  const keyFor = useFingerprintedIdempotencyKey();
  const readOnly = isReadOnlyAnnouncement(announcement);
  const error = validateAnnouncementDraft(draft, serverNow());
  const set = (patch: Partial<AnnouncementDraft>) => setDraft({ ...draft, ...patch });
  const save = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () => {
      const body = announcementBody(draft);
      const key = keyFor(editorFingerprint(announcement, sessionId, body));
      return announcement
        ? updateAnnouncement(announcement.documentId, { ...body, expectedVersion: announcement.version }, key)
        : createAnnouncement(body, key);
    },
    onSuccess: async () => {
      await queryClient.invalidateQueries({ queryKey: announcementKeys.family });
      messageBus.success(announcement ? '公告草稿已更新' : '公告草稿已创建');
      onClose();
    },
    onError: (failure) => {
      if (isApiError(failure) && failure.code === 'ORDER_VERSION_CONFLICT') {
        void queryClient.invalidateQueries({ queryKey: announcementKeys.family });
        messageBus.warning('公告版本已变化，列表已刷新，请重新打开编辑');
        onClose();
        return;
      }
      messageBus.error(failureText(failure, '公告保存失败'));
    },
  });
  const formatPayload = () => {
    try {
      set({ payload: JSON.stringify(JSON.parse(draft.payload || '{}'), null, 2) });
      messageBus.success('JSON 格式已美化');
    } catch {
      messageBus.warning('JSON 格式不正确，无法美化');
    }
  };
  const title = readOnly ? '公告详情' : announcement ? '编辑公告草稿' : '创建公告草稿';
  return (
    <Dialog open onOpenChange={(open) => !open && !save.isPending && onClose()}>
      <DialogContent dismissable={!save.isPending} className="sm:max-w-3xl">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>
            {announcement
              ? `${announcement.announcementNo} · v${announcement.version}`
              : '配置公告受众、优先级与内容，保存后可随时在草稿列表中确认发布。'}
          </DialogDescription>
          {announcement && (
            <p className="text-xs text-muted-foreground">
              <DictionaryLabel code="ANNOUNCEMENT_STATUS" value={announcement.status} />
              {` · 发布：${announcement.publishAt ? formatDateTime(announcement.publishAt) : '—'} · 更新：${announcement.updatedAt ? formatDateTime(announcement.updatedAt) : '—'}`}
            </p>
          )}
        </DialogHeader>
        <DialogBody className="grid max-h-[65vh] grid-cols-[minmax(0,1fr)_16rem] gap-4 overflow-auto">
          <div className="flex flex-col gap-3">
            <h3 className="text-sm font-semibold">投放设置</h3>
            <div className="grid grid-cols-2 gap-3">
              <FormField id="announcement-audience" label="目标受众">
                <DictionarySelect
                  id="announcement-audience"
                  aria-label="目标受众"
                  code="ANNOUNCEMENT_AUDIENCE"
                  value={draft.audience}
                  disabled={readOnly}
                  onValueChange={(v) => v && set({ audience: v })}
                />
              </FormField>
              <FormField id="announcement-priority" label="展示优先级">
                <DictionarySelect
                  id="announcement-priority"
                  aria-label="展示优先级"
                  code="NOTIFICATION_PRIORITY"
                  value={draft.priority}
                  disabled={readOnly}
                  onValueChange={(v) => v && set({ priority: v })}
                />
              </FormField>
            </div>
            <h3 className="text-sm font-semibold">公告内容</h3>
            <FormField id="announcement-title" label="公告标题">
              <Input
                id="announcement-title"
                value={draft.title}
                maxLength={120}
                readOnly={readOnly}
                onChange={(e) => set({ title: e.target.value })}
              />
            </FormField>
            <span
              className={cn(
                'self-end text-xs text-muted-foreground',
                draft.title.length > 120 && 'text-destructive',
              )}
            >{`${draft.title.length}/120`}</span>
            <FormField id="announcement-summary" label="公告摘要 / 正文">
              <Textarea
                id="announcement-summary"
                value={draft.summary}
                maxLength={500}
                readOnly={readOnly}
                onChange={(e) => set({ summary: e.target.value })}
              />
            </FormField>
            <span className="self-end text-xs text-muted-foreground">{`${draft.summary.length}/500`}</span>
            <h3 className="text-sm font-semibold">展示时效与高级扩展</h3>
            <FormField id="announcement-expiry" label="自动停止展示时间（可选）">
              <div className="flex items-center gap-2">
                <DateTimePicker
                  id="announcement-expiry"
                  aria-label="自动停止展示时间"
                  value={draft.expiresAt}
                  clearable={false}
                  readOnly={readOnly}
                  onChange={(v) => set({ expiresAt: v })}
                />
                {draft.expiresAt && !readOnly && (
                  <Button variant="outline" size="sm" onPress={() => set({ expiresAt: '' })}>
                    清除时效限制
                  </Button>
                )}
              </div>
            </FormField>
            <p className="text-xs text-muted-foreground">未设置时将长期展示，直至管理员手动取消公告。</p>
            <button
              type="button"
              className="self-start text-sm font-medium underline-offset-4 hover:underline"
              onClick={() => setAdvanced(!advanced)}
            >
              高级配置：扩展展示数据（JSON 对象，可选）
            </button>
            {advanced && (
              <div className="flex flex-col gap-2">
                <p className="text-xs text-muted-foreground">用于端侧展示参数或动作引用（上限 8 KB）</p>
                <Textarea
                  aria-label="扩展展示数据"
                  className="font-mono text-xs"
                  value={draft.payload}
                  readOnly={readOnly}
                  onChange={(e) => set({ payload: e.target.value })}
                />
                {!readOnly && (
                  <Button variant="outline" size="sm" className="self-start" onPress={formatPayload}>
                    格式化 JSON
                  </Button>
                )}
              </div>
            )}
            {!readOnly && error && (
              <p role="alert" className="text-sm text-destructive">
                {error}
              </p>
            )}
          </div>
          <aside className="flex flex-col gap-2 rounded-lg border p-3 text-sm" aria-label="端侧展示预览">
            <span className="font-semibold">端侧展示预览</span>
            <span className="text-xs text-muted-foreground">模拟受众收件箱卡片</span>
            <div className="flex flex-col gap-1 rounded-md border bg-muted/30 p-2">
              <span className="flex items-center gap-1 text-xs">
                <DictionaryLabel code="NOTIFICATION_PRIORITY" value={draft.priority} /> ·{' '}
                <DictionaryLabel code="ANNOUNCEMENT_AUDIENCE" value={draft.audience} /> · 刚刚
              </span>
              <strong>{draft.title.trim() || '（尚未输入公告标题）'}</strong>
              <span className="whitespace-pre-wrap">
                {draft.summary.trim() || '（尚未输入公告正文内容…）'}
              </span>
              <span className="text-xs text-muted-foreground">{`官方公告 · ${draft.expiresAt ? `截止至 ${draft.expiresAt.replace('T', ' ')}` : '长期有效'}`}</span>
            </div>
            <span className="text-xs text-muted-foreground">
              发布后将向所选受众广播，并在客户端通知中心置顶显示。
            </span>
          </aside>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={save.isPending} onPress={onClose}>
            {readOnly ? '关闭' : '取消'}
          </Button>
          {!readOnly && (
            <Button isDisabled={error !== undefined || save.isPending} onPress={() => save.mutate()}>
              保存草稿
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function AnnouncementCommandDialog({
  announcement,
  command,
  onClose,
}: {
  announcement: Announcement;
  command: 'publish' | 'cancel';
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const [reason, setReason] = useState('');
  const keyFor = useFingerprintedIdempotencyKey();
  const publishing = command === 'publish';
  const run = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () => {
      if (publishing) {
        const body = { expectedVersion: announcement.version };
        return publishAnnouncement(
          announcement.documentId,
          body,
          keyFor({ id: announcement.documentId, command, body }),
        );
      }
      const body = { expectedVersion: announcement.version, reason: reason.trim() };
      return cancelAnnouncement(
        announcement.documentId,
        body,
        keyFor({ id: announcement.documentId, command, body }),
      );
    },
    onSuccess: async () => {
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: announcementKeys.family }),
        queryClient.invalidateQueries({ queryKey: announcementKeys.notifications }),
      ]);
      messageBus.success(publishing ? '公告已发布' : '公告已取消并从收件箱隐藏');
      onClose();
    },
    onError: (failure) => {
      if (isApiError(failure) && failure.code === 'ORDER_VERSION_CONFLICT') {
        void queryClient.invalidateQueries({ queryKey: announcementKeys.family });
        messageBus.warning('公告版本已变化，列表已刷新，请重新确认');
        onClose();
        return;
      }
      messageBus.error(failureText(failure, '公告操作失败'));
    },
  });
  return (
    <Dialog open onOpenChange={(open) => !open && !run.isPending && onClose()}>
      <DialogContent dismissable={!run.isPending}>
        <DialogHeader>
          <DialogTitle>{publishing ? '发布公告' : '取消公告'}</DialogTitle>
          <DialogDescription>{announcement.title}</DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3 text-sm">
          <p className="rounded-md border bg-muted/40 p-3">
            {publishing
              ? '发布后公告内容不可再编辑；服务端会持久化发布状态，并尽力向在线客户端广播。'
              : '取消后公告会立即从所有受众收件箱隐藏，但公告和已读审计记录会保留。'}
          </p>
          <p>
            受众：
            <DictionaryLabel code="ANNOUNCEMENT_AUDIENCE" value={announcement.audience} />
            {` · 当前版本：v${announcement.version}`}
          </p>
          {!publishing && (
            <FormField id="cancel-reason" label="取消原因">
              <Textarea
                id="cancel-reason"
                value={reason}
                maxLength={500}
                onChange={(e) => setReason(e.target.value)}
              />
            </FormField>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={run.isPending} onPress={onClose}>
            返回
          </Button>
          <Button
            variant={publishing ? 'default' : 'destructive'}
            isDisabled={run.isPending || (!publishing && reason.trim().length < 5)}
            onPress={() => run.mutate()}
          >
            {publishing ? '确认发布' : '确认取消'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
