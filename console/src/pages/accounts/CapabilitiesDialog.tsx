// "服务": the services, packages and game attributes a provider takes orders for, replaced as a
// whole on save.
import { useState, type ReactNode } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Plus, Star, Trash2 } from 'lucide-react';
import { isApiError } from '@/api/api-error';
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
import { Switch } from '@/components/ui/switch';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { TreeSelect, type TreeSelectOption } from '@/components/ui/tree-select';
import { DictionarySelect } from '@/dictionaries';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import { catalogGames, catalogPackages } from '@/pages/catalog/catalog-api';
import {
  providerCapabilityDetail,
  providerCapabilityKeys,
  serviceProviderCapabilitiesReplace,
} from './provider-capabilities-api';
import {
  attributeGameOf,
  attributeLabel,
  capabilitiesRequest,
  editCapabilities,
  editorFromDetail,
  flattenAttributeTree,
  packagesOfType,
  type CapabilityEdit,
  type CapabilityEditor,
  type CapabilityScope,
  type ProviderCapabilityDetail,
} from './provider-capabilities-model';
import { serviceProvidersKeys, useInvalidateProviderList } from './service-providers-api';
import type { ServiceProviderAccount } from './service-providers-model';

const SCOPES = ['SERVICE', 'PACKAGE'];
const PROFICIENCIES = ['FAMILIAR', 'PROFICIENT', 'EXPERT'];
// The option list's "every option" entry; the editor keeps it as an empty id.
const ALL_OPTIONS = '__all-options__';

/** A stored id the lists do not hold still shows, as its id, rather than as nothing. */
function withCurrent(options: TreeSelectOption[], value: string): TreeSelectOption[] {
  if (value === '' || options.some((option) => option.value === value)) return options;
  return [...options, { value, label: value }];
}

function PrimaryToggle({
  primary,
  onToggle,
  on,
  tooltip,
}: {
  primary: boolean;
  onToggle: () => void;
  on: string;
  tooltip: string;
}) {
  return (
    <TooltipTrigger>
      <Button size="xs" variant={primary ? 'default' : 'outline'} aria-pressed={primary} onPress={onToggle}>
        <Star data-icon="inline-start" className={cn(primary && 'fill-current')} />
        {primary ? on : '设为主打'}
      </Button>
      <TooltipContent>{tooltip}</TooltipContent>
    </TooltipTrigger>
  );
}

function EntryCard({
  position,
  label,
  actions,
  children,
}: {
  position: number;
  label: string;
  actions: ReactNode;
  children: ReactNode;
}) {
  return (
    <li aria-label={label} className="flex flex-col gap-3 rounded-lg border bg-muted/30 p-3">
      <div className="flex items-center gap-2">
        <span className="font-mono text-sm font-semibold text-muted-foreground">#{position}</span>
        <div className="ml-auto flex items-center gap-1">{actions}</div>
      </div>
      <div className="grid gap-3 sm:grid-cols-3">{children}</div>
    </li>
  );
}

function Section({
  title,
  count,
  text,
  action,
  children,
}: {
  title: string;
  count: string;
  text: string;
  action: ReactNode;
  children: ReactNode;
}) {
  return (
    <section aria-label={title} className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2">
        <h3 className="font-medium">{title}</h3>
        <Badge variant="secondary">{count}</Badge>
        <div className="ml-auto">{action}</div>
      </div>
      <p className="text-sm text-muted-foreground">{text}</p>
      {children}
    </section>
  );
}

function EmptyEntries({ text, action, onAdd }: { text: string; action: string; onAdd: () => void }) {
  return (
    <div className="flex flex-col items-center gap-2 rounded-lg border border-dashed py-6 text-sm text-muted-foreground">
      <p>{text}</p>
      <Button size="sm" variant="outline" onPress={onAdd}>
        <Plus data-icon="inline-start" />
        {action}
      </Button>
    </div>
  );
}

export function CapabilitiesDialog({
  provider,
  onClose,
}: {
  provider: ServiceProviderAccount | null;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const invalidateList = useInvalidateProviderList();
  const id = provider?.documentId ?? '';
  const open = provider !== null;
  const detail = useQuery({
    queryKey: providerCapabilityKeys.detail(id),
    queryFn: ({ signal }) => providerCapabilityDetail(id, signal),
    enabled: open,
  });
  const serviceTypes = useQuery({
    queryKey: providerCapabilityKeys.serviceTypes,
    queryFn: ({ signal }) =>
      catalogPackages.listServiceTypes({ status: 'ENABLED', page: 1, pageSize: 100 }, signal),
    enabled: open,
  });
  const packages = useQuery({
    queryKey: providerCapabilityKeys.packages,
    queryFn: ({ signal }) => catalogPackages.list({ status: 'ENABLED', page: 1, pageSize: 100 }, signal),
    enabled: open,
  });
  const gameId = attributeGameOf(detail.data);
  const tree = useQuery({
    queryKey: providerCapabilityKeys.tree(gameId ?? ''),
    queryFn: ({ signal }) => catalogGames.tree(gameId ?? '', signal),
    enabled: open && gameId !== null,
  });
  const attributes = gameId ? flattenAttributeTree(tree.data, gameId, detail.data?.gameDomains) : [];
  // Plain id fields only once the tree has given nothing, not while it loads.
  const treeLoading = gameId !== null && tree.isPending;

  // The editor belongs to one loaded detail: a new one (a reload after a conflict included)
  // refills it.
  const [form, setForm] = useState<{ source: ProviderCapabilityDetail; editor: CapabilityEditor } | null>(
    null,
  );
  const editor = detail.data
    ? form?.source === detail.data
      ? form.editor
      : editorFromDetail(detail.data)
    : null;
  const edit = (change: CapabilityEdit) => {
    if (detail.data && editor) setForm({ source: detail.data, editor: editCapabilities(editor, change) });
  };

  const close = () => {
    setForm(null);
    onClose();
  };
  const save = useMutation({
    mutationFn: (body: Parameters<typeof serviceProviderCapabilitiesReplace>[1]) =>
      serviceProviderCapabilitiesReplace(id, body),
    meta: { suppressGlobalError: true },
    onSuccess: (updated) => {
      queryClient.setQueryData(providerCapabilityKeys.detail(updated.documentId), updated);
      queryClient.setQueryData(serviceProvidersKeys.detail(updated.documentId), updated);
      invalidateList();
      messageBus.success('打手服务能力配置已保存');
      close();
    },
    onError: (error) => {
      if (isApiError(error) && error.code === 'ORDER_VERSION_CONFLICT') {
        void detail.refetch();
        messageBus.warning('能力资料版本已变化，已重新加载最新内容');
        return;
      }
      messageBus.error(error.message || '服务能力保存失败');
    },
  });
  const submit = () => {
    const request = editor
      ? capabilitiesRequest(detail.data, editor)
      : ({ ok: false, error: '打手资料尚未加载完成' } as const);
    if (!request.ok) {
      messageBus.error(request.error);
      return;
    }
    save.mutate(request.body);
  };

  const typeOptions: TreeSelectOption[] = (serviceTypes.data?.items ?? []).map((type) => ({
    value: type.documentId,
    label: type.name,
  }));
  const attributeOptions: TreeSelectOption[] = attributes.map((attribute) => ({
    value: attribute.id,
    label: attributeLabel(attribute),
  }));
  const title = provider ? `${provider.displayName} · 服务能力配置` : '服务能力配置';

  return (
    <Dialog open={open} onOpenChange={(next) => !next && !save.isPending && close()}>
      <DialogContent aria-label={title} dismissable={!save.isPending} className="sm:max-w-4xl">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>
            配置打手可接单的服务与套餐范围，以及擅长的游戏属性（如段位、分路等）。保存将完整更新当前打手能力。
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-6">
          {!editor ? (
            <p className="py-10 text-center text-sm text-muted-foreground">正在读取服务能力…</p>
          ) : (
            <>
              <Section
                title="服务与套餐能力"
                count={`${editor.capabilities.length} 项配置`}
                text="设定打手接单范围：可开放整个服务类型（如陪玩/代练），或精确锁定到特定套餐。"
                action={
                  <Button size="sm" variant="outline" onPress={() => edit({ type: 'add-capability' })}>
                    <Plus data-icon="inline-start" />
                    添加能力
                  </Button>
                }
              >
                {editor.capabilities.length === 0 ? (
                  <EmptyEntries
                    text="尚未配置任何服务与套餐能力"
                    action="添加第一条能力"
                    onAdd={() => edit({ type: 'add-capability' })}
                  />
                ) : (
                  <ol className="flex flex-col gap-3">
                    {editor.capabilities.map((entry, index) => {
                      const position = index + 1;
                      const fieldId = `provider-capability-${entry.key}`;
                      const matching = packagesOfType(packages.data?.items ?? [], entry.serviceTypeId);
                      const isPackage = entry.scope === 'PACKAGE';
                      return (
                        <EntryCard
                          key={entry.key}
                          position={position}
                          label={`第 ${position} 项服务能力`}
                          actions={
                            <>
                              <PrimaryToggle
                                primary={entry.primary}
                                on="主打能力"
                                tooltip="主打能力将在接单与推荐列表中获得优先展示权重"
                                onToggle={() => edit({ type: 'capability-primary', index })}
                              />
                              <Button
                                size="icon-xs"
                                variant="ghost"
                                aria-label={`删除第 ${position} 项服务能力`}
                                onPress={() => edit({ type: 'remove-capability', index })}
                              >
                                <Trash2 />
                              </Button>
                            </>
                          }
                        >
                          <FormField id={`${fieldId}-scope`} label="能力范围">
                            <DictionarySelect
                              id={`${fieldId}-scope`}
                              aria-label="能力范围"
                              code="SERVICE_PROVIDER_CAPABILITY_SCOPE"
                              values={SCOPES}
                              value={entry.scope}
                              onValueChange={(value) =>
                                value && edit({ type: 'scope', index, scope: value as CapabilityScope })
                              }
                            />
                          </FormField>
                          <FormField id={`${fieldId}-type`} label="服务类型">
                            <TreeSelect
                              id={`${fieldId}-type`}
                              aria-label="服务类型"
                              searchable
                              placeholder="请选择服务类型"
                              options={withCurrent(typeOptions, entry.serviceTypeId)}
                              value={entry.serviceTypeId || null}
                              onValueChange={(value) =>
                                edit({ type: 'service-type', index, serviceTypeId: value ?? '' })
                              }
                            />
                          </FormField>
                          <FormField id={`${fieldId}-package`} label="指定套餐">
                            <TreeSelect
                              id={`${fieldId}-package`}
                              aria-label="指定套餐"
                              searchable
                              disabled={!isPackage}
                              placeholder={
                                !isPackage
                                  ? '适用该服务全部套餐'
                                  : matching.length === 0
                                    ? '该服务下暂无套餐'
                                    : '请选择套餐'
                              }
                              emptyContent="该服务下暂无套餐"
                              options={withCurrent(
                                matching.map((item) => ({ value: item.documentId, label: item.name })),
                                isPackage ? entry.packageId : '',
                              )}
                              value={isPackage ? entry.packageId || null : null}
                              onValueChange={(value) =>
                                edit({ type: 'package', index, packageId: value ?? '' })
                              }
                            />
                          </FormField>
                        </EntryCard>
                      );
                    })}
                  </ol>
                )}
              </Section>

              <Section
                title="属性与选项绑定"
                count={`${editor.bindings.length} 项绑定`}
                text="标记打手擅长的游戏属性（例如段位、擅长位置、常用角色），系统派单将据此智能匹配。"
                action={
                  <Button size="sm" variant="outline" onPress={() => edit({ type: 'add-binding' })}>
                    <Plus data-icon="inline-start" />
                    添加属性
                  </Button>
                }
              >
                {editor.bindings.length === 0 ? (
                  <EmptyEntries
                    text="尚未配置任何属性与选项绑定"
                    action="添加第一条属性绑定"
                    onAdd={() =>
                      edit({ type: 'add-binding', first: true, attributeId: attributes[0]?.id ?? '' })
                    }
                  />
                ) : (
                  <ol className="flex flex-col gap-3">
                    {editor.bindings.map((entry, index) => {
                      const position = index + 1;
                      const fieldId = `provider-binding-${entry.key}`;
                      const chosen = attributes.find((attribute) => attribute.id === entry.attributeId);
                      const optionChoices: TreeSelectOption[] = chosen
                        ? [
                            { value: ALL_OPTIONS, label: '全部选项 (不限具体选项)' },
                            ...chosen.options.map((option) => ({ value: option.id, label: option.name })),
                          ]
                        : [];
                      return (
                        <EntryCard
                          key={entry.key}
                          position={position}
                          label={`第 ${position} 项属性绑定`}
                          actions={
                            <>
                              <PrimaryToggle
                                primary={entry.primary}
                                on="主打属性"
                                tooltip="设为主打属性将优先用于个人资料亮点展示与标签推荐"
                                onToggle={() => edit({ type: 'binding-primary', index })}
                              />
                              <Button
                                size="icon-xs"
                                variant="ghost"
                                aria-label={`删除第 ${position} 项属性绑定`}
                                onPress={() => edit({ type: 'remove-binding', index })}
                              >
                                <Trash2 />
                              </Button>
                            </>
                          }
                        >
                          <FormField id={`${fieldId}-attribute`} label="游戏属性">
                            {attributes.length > 0 || treeLoading ? (
                              <TreeSelect
                                id={`${fieldId}-attribute`}
                                aria-label="游戏属性"
                                searchable
                                disabled={treeLoading}
                                placeholder="选择或输入属性"
                                options={withCurrent(attributeOptions, entry.attributeId)}
                                value={entry.attributeId || null}
                                onValueChange={(value) =>
                                  edit({ type: 'attribute', index, attributeId: value ?? '' })
                                }
                              />
                            ) : (
                              <Input
                                id={`${fieldId}-attribute`}
                                placeholder="输入属性文档 ID"
                                value={entry.attributeId}
                                onChange={(event) =>
                                  edit({ type: 'attribute', index, attributeId: event.target.value })
                                }
                              />
                            )}
                          </FormField>
                          <FormField id={`${fieldId}-option`} label="指定选项 (可空)">
                            {chosen && chosen.options.length > 0 ? (
                              <TreeSelect
                                id={`${fieldId}-option`}
                                aria-label="指定选项 (可空)"
                                searchable
                                placeholder="全部选项 / 不限"
                                options={withCurrent(optionChoices, entry.optionId)}
                                value={entry.optionId || null}
                                onValueChange={(value) =>
                                  edit({
                                    type: 'option',
                                    index,
                                    optionId: value === null || value === ALL_OPTIONS ? '' : value,
                                  })
                                }
                              />
                            ) : (
                              <Input
                                id={`${fieldId}-option`}
                                placeholder="选项文档 ID（留空表示全部）"
                                value={entry.optionId}
                                onChange={(event) =>
                                  edit({ type: 'option', index, optionId: event.target.value })
                                }
                              />
                            )}
                          </FormField>
                          <FormField id={`${fieldId}-proficiency`} label="熟练程度">
                            <DictionarySelect
                              id={`${fieldId}-proficiency`}
                              aria-label="熟练程度"
                              code="SERVICE_PROVIDER_GAME_ATTRIBUTE_PROFICIENCY"
                              values={PROFICIENCIES}
                              value={entry.proficiency}
                              onValueChange={(value) =>
                                value && edit({ type: 'proficiency', index, proficiency: value })
                              }
                            />
                          </FormField>
                        </EntryCard>
                      );
                    })}
                  </ol>
                )}
              </Section>

              <section aria-label="派单严格属性匹配" className="flex items-start gap-4 rounded-lg border p-4">
                <div className="flex min-w-0 flex-1 flex-col gap-1">
                  <div className="flex items-center gap-2">
                    <h3 className="font-medium">派单严格属性匹配</h3>
                    <Badge variant={editor.strict ? 'default' : 'outline'}>
                      {editor.strict ? '严格匹配' : '宽松匹配'}
                    </Badge>
                  </div>
                  <p className="text-sm text-muted-foreground">
                    开启后，智能派单系统仅会将完全满足订单所选游戏属性（如指定段位、特定分路角色）的订单派发给该打手；关闭时属性仅用于信息展示与推荐参考。
                  </p>
                </div>
                <Switch
                  aria-label="严格属性匹配开关"
                  isSelected={editor.strict}
                  onChange={(strict) => edit({ type: 'strict', strict })}
                />
              </section>
            </>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={save.isPending} onPress={close}>
            取消
          </Button>
          <Button isDisabled={!detail.data || save.isPending} onPress={submit}>
            保存服务能力
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
