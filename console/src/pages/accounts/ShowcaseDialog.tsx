// "展示素材管理": a provider's public showcase items; operators who may change them edit or add
// one at a time in the form beside the list.
import { useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { ImageOff, Pencil, Plus } from 'lucide-react';
import { Button } from '@/components/ui/button';
import {
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogHeader,
  DialogTitle,
} from '@/components/ui/dialog';
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { Switch } from '@/components/ui/switch';
import { Textarea } from '@/components/ui/textarea';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { DictionaryBadge, DictionaryLabel } from '@/dictionaries';
import { messageBus } from '@/messages/message-bus';
import {
  providerCapabilityKeys,
  serviceProviderShowcaseCreate,
  serviceProviderShowcaseList,
  serviceProviderShowcaseUpdate,
} from './provider-capabilities-api';
import {
  showcaseFormFor,
  showcaseRequest,
  type ShowcaseBody,
  type ShowcaseForm,
  type ShowcaseItem,
} from './provider-capabilities-model';
import { useInvalidateProviderList } from './service-providers-api';
import type { ServiceProviderAccount } from './service-providers-model';

function ShowcaseRow({ item, onEdit }: { item: ShowcaseItem; onEdit: (() => void) | null }) {
  return (
    <li
      aria-label={item.title || '未命名展示'}
      className="flex items-center gap-3 rounded-lg border bg-muted/30 p-2"
    >
      {item.imageUrl ? (
        <img src={item.imageUrl} alt="" className="size-14 shrink-0 rounded-md object-cover" />
      ) : (
        <span className="flex size-14 shrink-0 flex-col items-center justify-center gap-0.5 rounded-md bg-muted text-xs text-muted-foreground">
          <ImageOff aria-hidden className="size-4" />
          无图
        </span>
      )}
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <span className="truncate text-sm font-medium">{item.title || '未命名展示'}</span>
        <span className="flex flex-wrap items-center gap-1.5">
          <DictionaryBadge
            code="SERVICE_PROVIDER_SHOWCASE_ITEM_TYPE"
            value={item.itemType}
            variant="outline"
          />
          <DictionaryBadge
            code="SERVICE_PROVIDER_SHOWCASE_STATUS"
            value={item.status}
            variant={item.status === 'HIDDEN' ? 'secondary' : 'default'}
          />
          <span className="text-xs text-muted-foreground tabular-nums">排序 {item.sortOrder}</span>
        </span>
      </div>
      {onEdit && (
        <TooltipTrigger>
          <Button size="icon-sm" variant="ghost" aria-label="编辑展示项" onPress={onEdit}>
            <Pencil />
          </Button>
          <TooltipContent>编辑展示项</TooltipContent>
        </TooltipTrigger>
      )}
    </li>
  );
}

export function ShowcaseDialog({
  provider,
  canManage,
  onClose,
}: {
  provider: ServiceProviderAccount | null;
  canManage: boolean;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const invalidateList = useInvalidateProviderList();
  const id = provider?.documentId ?? '';
  const items = useQuery({
    queryKey: providerCapabilityKeys.showcase(id),
    queryFn: ({ signal }) => serviceProviderShowcaseList(id, signal),
    enabled: provider !== null,
  });
  const listed = items.data ?? [];
  // Null: a new item, whose sort order follows the list as it is when shown.
  const [draft, setDraft] = useState<ShowcaseForm | null>(null);
  const form = draft ?? showcaseFormFor(null, listed.length);
  const set = (change: Partial<ShowcaseForm>) => setDraft({ ...form, ...change });
  const editing = form.itemId !== null;

  const close = () => {
    setDraft(null);
    onClose();
  };
  const save = useMutation({
    mutationFn: ({ itemId, body }: { itemId: string | null; body: ShowcaseBody }) =>
      itemId ? serviceProviderShowcaseUpdate(itemId, body) : serviceProviderShowcaseCreate(id, body),
    meta: { suppressGlobalError: true },
    onSuccess: (_, { itemId }) => {
      messageBus.success(itemId ? '展示项已更新' : '展示项已创建');
      setDraft(null);
      void queryClient.invalidateQueries({ queryKey: providerCapabilityKeys.showcase(id) });
      invalidateList();
    },
    onError: (error) => messageBus.error(error.message || '展示项保存失败'),
  });
  const submit = () => {
    const request = showcaseRequest(form, canManage);
    if (!request.ok) {
      messageBus.error(request.error);
      return;
    }
    save.mutate({ itemId: form.itemId, body: request.body });
  };
  const status = form.visible ? 'VISIBLE' : 'HIDDEN';
  const title = provider ? `${provider.displayName} · 展示运营` : '展示运营';

  return (
    <Dialog open={provider !== null} onOpenChange={(next) => !next && !save.isPending && close()}>
      <DialogContent
        aria-label={title}
        dismissable={!save.isPending}
        className={canManage ? 'sm:max-w-4xl' : 'sm:max-w-xl'}
      >
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>
            {canManage
              ? '当前后端尚未校验图片文件用途与归属；提交前必须人工核验图片标识。'
              : '只读查看该打手当前的公开展示素材。'}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className={canManage ? 'grid gap-6 sm:grid-cols-[minmax(0,1fr)_minmax(0,1fr)]' : ''}>
          <section aria-label="展示素材" className="flex min-w-0 flex-col gap-2">
            {canManage && (
              <div className="flex justify-end">
                <Button
                  size="sm"
                  variant="outline"
                  onPress={() => setDraft(showcaseFormFor(null, listed.length))}
                >
                  <Plus data-icon="inline-start" />
                  新建
                </Button>
              </div>
            )}
            {listed.length === 0 ? (
              <p className="rounded-lg border border-dashed py-10 text-center text-sm text-muted-foreground">
                {items.isSuccess ? '暂无展示素材' : ''}
              </p>
            ) : (
              <ul className="flex flex-col gap-2">
                {listed.map((item) => (
                  <ShowcaseRow
                    key={item.documentId}
                    item={item}
                    onEdit={canManage ? () => setDraft(showcaseFormFor(item, listed.length)) : null}
                  />
                ))}
              </ul>
            )}
          </section>
          {canManage && (
            <form
              aria-label={editing ? '编辑展示项' : '新建展示项'}
              className="flex min-w-0 flex-col gap-3 rounded-lg border p-4"
              onSubmit={(event) => {
                event.preventDefault();
                submit();
              }}
            >
              <h3 className="font-medium">{editing ? '编辑展示项' : '新建展示项'}</h3>
              <FormField id="showcase-title" label="标题">
                <Input
                  id="showcase-title"
                  maxLength={120}
                  placeholder="例如：赛季高光战绩"
                  value={form.title}
                  onChange={(event) => set({ title: event.target.value })}
                />
              </FormField>
              <FormField id="showcase-description" label="说明">
                <Textarea
                  id="showcase-description"
                  maxLength={1000}
                  placeholder="简要说明该展示素材的内容与亮点"
                  value={form.description}
                  onChange={(event) => set({ description: event.target.value })}
                />
              </FormField>
              <FormField
                id="showcase-image"
                label={editing ? '替换图片文件 ID（留空保持原图）' : '图片文件 ID'}
              >
                <Input
                  id="showcase-image"
                  autoComplete="off"
                  placeholder={editing ? '留空则继续使用当前图片' : '输入已人工核验的图片文件 ID'}
                  value={form.imageFileId}
                  onChange={(event) => set({ imageFileId: event.target.value })}
                />
              </FormField>
              <div className="flex items-end gap-4">
                <FormField id="showcase-sort" label="排序" className="w-32">
                  <Input
                    id="showcase-sort"
                    inputMode="numeric"
                    value={form.sortOrder}
                    onChange={(event) => set({ sortOrder: event.target.value })}
                  />
                </FormField>
                <Switch className="h-9" isSelected={form.visible} onChange={(visible) => set({ visible })}>
                  <DictionaryLabel code="SERVICE_PROVIDER_SHOWCASE_STATUS" value={status} />
                </Switch>
              </div>
              <div className="mt-auto flex justify-end gap-2">
                {editing && (
                  <Button
                    variant="outline"
                    isDisabled={save.isPending}
                    onPress={() => setDraft(showcaseFormFor(null, listed.length))}
                  >
                    取消编辑
                  </Button>
                )}
                <Button type="submit" isDisabled={save.isPending}>
                  保存展示项
                </Button>
              </div>
            </form>
          )}
        </DialogBody>
      </DialogContent>
    </Dialog>
  );
}
