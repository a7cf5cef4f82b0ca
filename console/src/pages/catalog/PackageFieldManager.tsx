// The order-form fields of one package: the list with moves and status changes, and the
// field form. Field commands refetch the fields only; the package list stays as it is.
import { useReducer } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { ArrowDown, ArrowUp, Pencil } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import {
  Dialog,
  DialogBody,
  DialogContent,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '@/components/ui/dialog';
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { Textarea } from '@/components/ui/textarea';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { DictionarySelect, dictionaryLabel, useDictionary } from '@/dictionaries';
import { messageBus } from '@/messages/message-bus';
import {
  catalogKeys,
  catalogPackages,
  type CatalogPackage,
  type PackageField,
  type PackageFieldInput,
  type PackageFieldType,
} from './catalog-api';
import { errorMessage, Spinner, useStatusLabel } from './catalog-parts';
import {
  emptyFieldForm,
  FIELD_TYPES,
  fieldFormFromField,
  moveFieldOrder,
  validateFieldForm,
  withFieldType,
  type FieldForm,
} from './package-fields';

interface ManagerState {
  form: FieldForm;
  editing?: PackageField;
  reason: string;
}

type ManagerEvent =
  | { type: 'new' }
  | { type: 'edit'; field: PackageField }
  | { type: 'form'; patch: Partial<FieldForm> }
  | { type: 'reason'; reason: string };

const fresh: ManagerState = { form: emptyFieldForm, reason: '' };

function managerReducer(state: ManagerState, event: ManagerEvent): ManagerState {
  switch (event.type) {
    case 'new':
      return { ...state, form: emptyFieldForm, editing: undefined };
    case 'edit':
      return { ...state, form: fieldFormFromField(event.field), editing: event.field };
    case 'form':
      return { ...state, form: { ...state.form, ...event.patch } };
    case 'reason':
      return { ...state, reason: event.reason };
  }
}

export function PackageFieldManager({ row, onClose }: { row: CatalogPackage; onClose: () => void }) {
  const queryClient = useQueryClient();
  const statusLabel = useStatusLabel();
  const typeDictionary = useDictionary('PACKAGE_FIELD_TYPE');
  const [state, dispatch] = useReducer(managerReducer, fresh);
  const fieldsKey = catalogKeys.packageFields(row.documentId);
  const fields = useQuery({
    queryKey: fieldsKey,
    queryFn: ({ signal }) => catalogPackages.fields(row.documentId, signal),
  });
  const list = fields.data ?? [];
  const missingIds = list.some((field) => !field.documentId);
  const refetch = () => void queryClient.invalidateQueries({ queryKey: fieldsKey });
  const meta = { suppressGlobalError: true };

  const save = useMutation({
    meta,
    mutationFn: ({ editing, input }: { editing?: PackageField; input: PackageFieldInput }) =>
      editing?.documentId
        ? catalogPackages.updateField(editing.documentId, input)
        : catalogPackages.createField(row.documentId, input),
    onSuccess: (_, { editing }) => {
      messageBus.success(editing ? '套餐字段已更新' : '套餐字段已创建');
      dispatch({ type: 'new' });
      refetch();
    },
    onError: (error) => messageBus.error(errorMessage(error, '套餐字段保存失败')),
  });
  const status = useMutation({
    meta,
    mutationFn: ({ field, reason }: { field: PackageField; reason: string }) =>
      catalogPackages.changeFieldStatus(
        field.documentId ?? '',
        field.status === 'ENABLED' ? 'DISABLED' : 'ENABLED',
        reason,
      ),
    onSuccess: () => {
      messageBus.success('字段状态已更新');
      dispatch({ type: 'reason', reason: '' });
      refetch();
    },
    onError: (error) => messageBus.error(errorMessage(error, '字段状态更新失败')),
  });
  const reorder = useMutation({
    meta,
    mutationFn: (items: { fieldId: string; sortOrder: number }[]) =>
      catalogPackages.reorderFields(row.documentId, items),
    onSuccess: () => {
      messageBus.success('字段顺序已更新');
      refetch();
    },
    onError: (error) => messageBus.error(errorMessage(error, '字段排序失败')),
  });

  const move = (index: number, direction: -1 | 1) => {
    let items;
    try {
      items = moveFieldOrder(list, index, direction);
    } catch (error) {
      messageBus.error(errorMessage(error, '字段排序失败'));
      return;
    }
    reorder.mutate(items);
  };
  const toggleStatus = (field: PackageField) => {
    const reason = state.reason.trim();
    if (!reason) {
      messageBus.warning('请填写状态变更原因');
      return;
    }
    status.mutate({ field, reason });
  };
  const submit = () => {
    let input: PackageFieldInput;
    try {
      input = validateFieldForm(state.form, list.length, state.editing);
    } catch (error) {
      messageBus.warning(errorMessage(error, '套餐字段保存失败'));
      return;
    }
    save.mutate({ editing: state.editing, input });
  };
  const { form, editing } = state;
  const set = (patch: Partial<FieldForm>) => dispatch({ type: 'form', patch });

  return (
    <Dialog open onOpenChange={(next) => !next && onClose()}>
      <DialogContent className="sm:max-w-4xl">
        <DialogHeader>
          <DialogTitle>{row.name} · 下单字段</DialogTitle>
        </DialogHeader>
        <DialogBody className="grid gap-4 md:grid-cols-[1fr_1fr]">
          <div className="flex flex-col gap-2">
            {missingIds ? (
              <p
                role="alert"
                className="rounded-md bg-amber-500/10 p-2 text-xs text-amber-700 dark:text-amber-300"
              >
                后端列表未返回字段 documentId，因此编辑、启停和排序已禁用；创建与查看不受影响。
              </p>
            ) : null}
            <FormField id="field-status-reason" label="启停操作原因">
              <Input
                id="field-status-reason"
                placeholder="执行启停前填写"
                maxLength={1000}
                value={state.reason}
                onChange={(event) => dispatch({ type: 'reason', reason: event.target.value })}
              />
            </FormField>
            <ul aria-label="下单字段列表" className="flex max-h-96 flex-col gap-2 overflow-auto">
              {fields.isPending ? <li className="text-sm text-muted-foreground">正在读取字段…</li> : null}
              {!fields.isPending && list.length === 0 ? (
                <li className="text-sm text-muted-foreground">暂无下单字段</li>
              ) : null}
              {list.map((field, index) => (
                <li
                  key={field.documentId ?? field.fieldKey}
                  data-field-key={field.fieldKey}
                  className="flex items-center gap-2 rounded-lg border p-2"
                >
                  <div className="min-w-0 flex-1">
                    <p className="flex flex-wrap items-center gap-1.5 text-sm font-medium">
                      <span className="truncate">{field.label}</span>
                      <Badge variant="secondary">{dictionaryLabel(typeDictionary, field.fieldType)}</Badge>
                      <Badge variant={field.status === 'ENABLED' ? 'outline' : 'destructive'}>
                        {statusLabel(field.status)}
                      </Badge>
                    </p>
                    <p className="truncate font-mono text-xs text-muted-foreground">
                      {field.fieldKey} · {field.required ? '必填' : '选填'}
                      {field.sensitive ? ' · 敏感' : ''}
                    </p>
                  </div>
                  <IconAction
                    label="上移字段"
                    isDisabled={missingIds || index === 0 || reorder.isPending}
                    onPress={() => move(index, -1)}
                  >
                    <ArrowUp />
                  </IconAction>
                  <IconAction
                    label="下移字段"
                    isDisabled={missingIds || index === list.length - 1 || reorder.isPending}
                    onPress={() => move(index, 1)}
                  >
                    <ArrowDown />
                  </IconAction>
                  <IconAction
                    label="编辑字段"
                    isDisabled={!field.documentId}
                    onPress={() => dispatch({ type: 'edit', field })}
                  >
                    <Pencil />
                  </IconAction>
                  <Button
                    size="xs"
                    variant="outline"
                    isDisabled={!field.documentId || status.isPending}
                    onPress={() => toggleStatus(field)}
                  >
                    {field.status === 'ENABLED' ? '停用' : '启用'}
                  </Button>
                </li>
              ))}
            </ul>
          </div>
          <div role="group" aria-label="字段表单" className="flex flex-col gap-3 rounded-lg border p-3">
            <p className="font-medium">{editing ? `编辑 ${editing.label}` : '新建字段'}</p>
            <div className="grid gap-3 sm:grid-cols-2">
              <FormField id="field-key" label="字段键">
                <Input
                  id="field-key"
                  maxLength={64}
                  readOnly={Boolean(editing)}
                  value={form.fieldKey}
                  onChange={(event) => set({ fieldKey: event.target.value })}
                />
              </FormField>
              <FormField id="field-label" label="字段名称">
                <Input
                  id="field-label"
                  maxLength={120}
                  value={form.label}
                  onChange={(event) => set({ label: event.target.value })}
                />
              </FormField>
            </div>
            <FormField id="field-type" label="字段类型">
              <DictionarySelect
                id="field-type"
                aria-label="字段类型"
                code="PACKAGE_FIELD_TYPE"
                values={FIELD_TYPES}
                value={form.fieldType}
                onValueChange={(value) =>
                  value && dispatch({ type: 'form', patch: withFieldType(form, value as PackageFieldType) })
                }
              />
            </FormField>
            <div className="flex gap-4">
              <Checkbox isSelected={form.required} onChange={(required) => set({ required })}>
                必填
              </Checkbox>
              <Checkbox isSelected={form.sensitive} onChange={(sensitive) => set({ sensitive })}>
                敏感信息
              </Checkbox>
            </div>
            <FormField id="field-placeholder" label="占位提示">
              <Input
                id="field-placeholder"
                maxLength={200}
                value={form.placeholder}
                onChange={(event) => set({ placeholder: event.target.value })}
              />
            </FormField>
            <FormField id="field-help" label="帮助说明">
              <Input
                id="field-help"
                maxLength={500}
                value={form.helpText}
                onChange={(event) => set({ helpText: event.target.value })}
              />
            </FormField>
            {form.fieldType === 'SINGLE_SELECT' ? (
              <FormField id="field-options" label="选项（每行 value=显示名称）">
                <Textarea
                  id="field-options"
                  rows={5}
                  value={form.optionsText}
                  onChange={(event) => set({ optionsText: event.target.value })}
                />
              </FormField>
            ) : null}
            <div className="flex justify-end gap-2">
              <Button variant="outline" onPress={() => dispatch({ type: 'new' })}>
                取消编辑
              </Button>
              <Button
                isDisabled={save.isPending || (Boolean(editing) && !editing?.documentId)}
                onPress={submit}
              >
                <Spinner busy={save.isPending} />
                {editing ? '保存字段' : '添加字段'}
              </Button>
            </div>
          </div>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" onPress={onClose}>
            关闭
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function IconAction({
  label,
  isDisabled,
  onPress,
  children,
}: {
  label: string;
  isDisabled: boolean;
  onPress: () => void;
  children: React.ReactNode;
}) {
  return (
    <TooltipTrigger>
      <Button size="icon-xs" variant="ghost" aria-label={label} isDisabled={isDisabled} onPress={onPress}>
        {children}
      </Button>
      <TooltipContent>{label}</TooltipContent>
    </TooltipTrigger>
  );
}
