// The dictionary page's dialogs: definition, item, status change and the extra-data viewer.
// Texts typed by operators are shown only as text.
import { useState } from 'react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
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
import { messageBus } from '@/messages/message-bus';
import type { DictionaryItemRecord } from './dictionaries-api';
import {
  isValidColor,
  normalizeColor,
  validateDictionaryDraft,
  validateDictionaryItemDraft,
  type DictionaryDraft,
  type DictionaryItemDraft,
} from './dictionary-validation';

export const AUDIENCES = [
  { value: 'PUBLIC', hint: '面向未登录用户的对外接口' },
  { value: 'OWNER', hint: '老板端业务系统调用面' },
  { value: 'SERVICE_PROVIDER', hint: '服务商及打手端调用面' },
  { value: 'ADMIN', hint: 'Admin 后台管理系统内部' },
] as const;

function ErrorLine({ message }: { message: string | undefined }) {
  if (!message) return null;
  return (
    <p role="alert" className="text-sm text-destructive">
      {message}
    </p>
  );
}

export function DefinitionDialog({
  mode,
  draft,
  onDraft,
  busy,
  onClose,
  onSubmit,
}: {
  mode: 'create' | 'edit';
  draft: DictionaryDraft;
  onDraft: (draft: DictionaryDraft) => void;
  busy: boolean;
  onClose: () => void;
  onSubmit: () => void;
}) {
  const creating = mode === 'create';
  const error = validateDictionaryDraft(draft, creating);
  const set = (patch: Partial<DictionaryDraft>) => onDraft({ ...draft, ...patch });
  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent dismissable={!busy} className="sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>{creating ? '新建字典' : '编辑定义'}</DialogTitle>
          <DialogDescription>开放型字典的定义、可见调用面与排序。</DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          {creating && (
            <FormField id="dictionary-code" label="字典编码">
              <Input
                id="dictionary-code"
                value={draft.code}
                maxLength={64}
                placeholder="例如 ORDER_STATUS"
                onChange={(event) => set({ code: event.target.value.toUpperCase() })}
              />
            </FormField>
          )}
          <FormField id="dictionary-name" label="字典名称">
            <Input
              id="dictionary-name"
              value={draft.name}
              maxLength={80}
              onChange={(event) => set({ name: event.target.value })}
            />
          </FormField>
          <FormField id="dictionary-description" label="说明">
            <Textarea
              id="dictionary-description"
              value={draft.description}
              maxLength={1000}
              onChange={(event) => set({ description: event.target.value })}
            />
          </FormField>
          <fieldset className="grid grid-cols-2 gap-2">
            <legend className="mb-1 text-xs font-medium text-muted-foreground">可见调用面</legend>
            {AUDIENCES.map((audience) => (
              <Checkbox
                key={audience.value}
                className="rounded-md border p-2"
                isSelected={draft.audiences.includes(audience.value)}
                onChange={(selected) =>
                  set({
                    audiences: AUDIENCES.map((a) => a.value).filter((value) =>
                      value === audience.value ? selected : draft.audiences.includes(value),
                    ),
                  })
                }
              >
                <span className="flex flex-col">
                  <span className="text-sm font-medium">
                    <DictionaryLabel code="DICTIONARY_AUDIENCE" value={audience.value} />
                  </span>
                  <span className="text-xs text-muted-foreground">{audience.hint}</span>
                </span>
              </Checkbox>
            ))}
          </fieldset>
          <div className="grid grid-cols-2 gap-3">
            {!creating && (
              <FormField id="dictionary-status" label="状态">
                <DictionarySelect
                  id="dictionary-status"
                  aria-label="字典状态"
                  code="DICTIONARY_DEFINITION_STATUS"
                  values={['ENABLED', 'DISABLED']}
                  value={draft.status}
                  onValueChange={(value) => value && set({ status: value as DictionaryDraft['status'] })}
                />
              </FormField>
            )}
            <FormField id="dictionary-sort" label="排序值">
              <Input
                id="dictionary-sort"
                type="number"
                min={0}
                value={draft.sortOrder}
                onChange={(event) => set({ sortOrder: event.target.value })}
              />
            </FormField>
          </div>
          <FormField id="dictionary-reason" label="变更原因">
            <Textarea
              id="dictionary-reason"
              value={draft.reason}
              maxLength={3000}
              onChange={(event) => set({ reason: event.target.value })}
            />
          </FormField>
          <ErrorLine message={error} />
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={busy} onPress={onClose}>
            取消
          </Button>
          <Button isDisabled={busy || error !== undefined} onPress={onSubmit}>
            保存
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function ColorSwatch({ color }: { color: string }) {
  const value = normalizeColor(color);
  if (value === '') return <span className="text-xs text-muted-foreground">未指定</span>;
  if (!isValidColor(value)) return <span className="text-xs text-destructive">无效色值</span>;
  return (
    <span className="flex items-center gap-1.5 text-xs">
      <span className="size-4 rounded border" style={{ backgroundColor: value }} aria-hidden="true" />
      {value}
    </span>
  );
}

export function ItemDialog({
  mode,
  draft,
  onDraft,
  busy,
  onClose,
  onSubmit,
}: {
  mode: 'create' | 'edit';
  draft: DictionaryItemDraft;
  onDraft: (draft: DictionaryItemDraft) => void;
  busy: boolean;
  onClose: () => void;
  onSubmit: () => void;
}) {
  const creating = mode === 'create';
  const error = validateDictionaryItemDraft(draft, creating);
  const set = (patch: Partial<DictionaryItemDraft>) => onDraft({ ...draft, ...patch });
  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent dismissable={!busy} className="sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>{creating ? '新增字典项' : '编辑字典项'}</DialogTitle>
          <DialogDescription>
            {creating
              ? '新字典项以草稿状态创建，启用后才可在业务端选择。'
              : `字典值 ${draft.value} 创建后不可修改。`}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          <div className="grid grid-cols-2 gap-3">
            {creating && (
              <FormField id="item-value" label="字典值">
                <Input
                  id="item-value"
                  value={draft.value}
                  maxLength={80}
                  onChange={(event) => set({ value: event.target.value.toUpperCase() })}
                />
              </FormField>
            )}
            <FormField id="item-label" label="中文名称">
              <Input
                id="item-label"
                value={draft.label}
                maxLength={80}
                onChange={(event) => set({ label: event.target.value })}
              />
            </FormField>
            <FormField id="item-color" label="展示颜色">
              <div className="flex items-center gap-2">
                <Input
                  id="item-color"
                  value={draft.color}
                  maxLength={7}
                  placeholder="#3B82F6"
                  onChange={(event) => set({ color: event.target.value.toUpperCase() })}
                />
                <ColorSwatch color={draft.color} />
              </div>
            </FormField>
            <FormField id="item-sort" label="排序值">
              <Input
                id="item-sort"
                type="number"
                min={0}
                value={draft.sortOrder}
                onChange={(event) => set({ sortOrder: event.target.value })}
              />
            </FormField>
          </div>
          <FormField id="item-description" label="字典项说明">
            <Textarea
              id="item-description"
              value={draft.description}
              maxLength={1000}
              onChange={(event) => set({ description: event.target.value })}
            />
          </FormField>
          <FormField id="item-extra" label="扩展数据 (JSON)">
            <Textarea
              id="item-extra"
              className="font-mono text-xs"
              value={draft.extra}
              placeholder="{}"
              onChange={(event) => set({ extra: event.target.value })}
            />
          </FormField>
          <FormField id="item-reason" label="变更原因">
            <Textarea
              id="item-reason"
              value={draft.reason}
              maxLength={3000}
              onChange={(event) => set({ reason: event.target.value })}
            />
          </FormField>
          <ErrorLine message={error} />
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={busy} onPress={onClose}>
            取消
          </Button>
          <Button isDisabled={busy || error !== undefined} onPress={onSubmit}>
            保存
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function StatusDialog({
  item,
  status,
  busy,
  onClose,
  onSubmit,
}: {
  item: DictionaryItemRecord;
  status: 'ENABLED' | 'DISABLED';
  busy: boolean;
  onClose: () => void;
  onSubmit: (reason: string) => void;
}) {
  const [reason, setReason] = useState('');
  const length = reason.trim().length;
  const enabling = status === 'ENABLED';
  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent dismissable={!busy}>
        <DialogHeader>
          <DialogTitle>{enabling ? '启用字典项' : '停用字典项'}</DialogTitle>
          <DialogDescription>
            {enabling
              ? `启用后「${item.label} (${item.value})」将可在业务前端选择。`
              : `停用后「${item.label} (${item.value})」不再用于新业务，历史数据仍可正常解析。`}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-2">
          <FormField id="status-reason" label="变更原因">
            <Textarea
              id="status-reason"
              value={reason}
              maxLength={3000}
              onChange={(event) => setReason(event.target.value)}
            />
          </FormField>
          {length > 0 && length < 5 && <p className="text-xs text-destructive">变更原因至少需要 5 个字</p>}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={busy} onPress={onClose}>
            取消
          </Button>
          <Button
            variant={enabling ? 'default' : 'destructive'}
            isDisabled={busy || length < 5}
            onPress={() => onSubmit(reason.trim())}
          >
            {enabling ? '启用' : '停用'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function ExtraViewer({ item, onClose }: { item: DictionaryItemRecord; onClose: () => void }) {
  const [copied, setCopied] = useState(false);
  const json = JSON.stringify(item.extra, null, 2);
  const empty = Object.keys(item.extra).length === 0;
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(json);
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
      messageBus.success('扩展数据 JSON 已复制到剪贴板');
    } catch {
      messageBus.error('无法访问系统剪贴板，请手动复制扩展数据');
    }
  };
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle>字典项扩展数据</DialogTitle>
          <DialogDescription>{`${item.label} (${item.value}) 的附加配置信息`}</DialogDescription>
        </DialogHeader>
        <DialogBody>
          {empty ? (
            <p className="text-sm text-muted-foreground">该字典项未配置扩展数据 (Empty Object)</p>
          ) : (
            <pre className="max-h-80 overflow-auto rounded-md bg-muted p-3 font-mono text-xs whitespace-pre-wrap">
              {json}
            </pre>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" onPress={() => void copy()}>
            {copied ? '已复制' : '复制 JSON'}
          </Button>
          <Button onPress={onClose}>关闭</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function AudienceBadges({ audiences }: { audiences: readonly string[] }) {
  return (
    <span className="flex flex-wrap gap-1">
      {audiences.map((audience) => (
        <Badge key={audience} variant="outline">
          <DictionaryLabel code="DICTIONARY_AUDIENCE" value={audience} />
        </Badge>
      ))}
    </span>
  );
}
