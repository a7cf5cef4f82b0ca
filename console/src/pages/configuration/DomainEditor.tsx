// One domain's editor: header, collapsible sections of field rows, and the save footer.
import { useEffect, useReducer, useState, type FormEvent } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { ChevronDown } from 'lucide-react';
import { isApiError } from '@/api/api-error';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from '@/components/ui/collapsible';
import { PageLoading } from '@/components/ui/page-loading';
import { Textarea } from '@/components/ui/textarea';
import { formatDateTime } from '@/lib/format';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import {
  configurationKeys,
  fetchConfigurationDomain,
  updateConfigurationDomain,
  type ConfigurationDomainRecord,
} from './configuration-api';
import {
  checkSave,
  editorReducer,
  editorView,
  footerStatus,
  initialEditorState,
  sectionBadges,
} from './configuration-editor-model';
import { configurationPermissionCode } from './configuration-permissions';
import { configurationDomainSchemas } from './configuration-schema';
import { configurationEffectBoundaries, configurationSections } from './configuration-sections';
import type { ConfigurationDomainCode } from './configuration-types';
import { FieldRow } from './FieldEditors';

export function DomainEditor({ code }: { code: ConfigurationDomainCode }) {
  const queryClient = useQueryClient();
  const permissions = usePermissions();
  const canManage = permissions.has(configurationPermissionCode(code, 'manage'));
  const query = useQuery({
    queryKey: configurationKeys.domain(code),
    queryFn: ({ signal }) => fetchConfigurationDomain(code, signal),
  });
  const [state, dispatch] = useReducer(editorReducer, initialEditorState);
  const [scrolled, setScrolled] = useState(false);

  // Every arriving record (first load, refetch, a save's reply) restarts the working copy.
  const { data, dataUpdatedAt } = query;
  useEffect(() => {
    if (data) dispatch({ type: 'loaded', record: data });
  }, [data, dataUpdatedAt]);

  const save = useMutation({
    mutationFn: (record: ConfigurationDomainRecord) =>
      updateConfigurationDomain(code, {
        expectedVersion: record.version,
        reason: state.reason.trim(),
        changes: view.changeSet,
      }),
    onSuccess: (reply) => {
      queryClient.setQueryData(configurationKeys.domain(code), reply);
      messageBus.success(`${reply.name}配置已更新`);
    },
    onError: (error) => {
      if (isApiError(error) && error.code === 'CONFIGURATION_VERSION_CONFLICT') void query.refetch();
    },
  });
  const saving = save.isPending;
  const view = editorView(state, code, canManage, saving);

  if (!state.record) {
    if (query.isError) {
      return (
        <div className="flex h-full items-center justify-center">
          <Button variant="outline" onPress={() => void query.refetch()}>
            重新加载配置
          </Button>
        </div>
      );
    }
    return <PageLoading />;
  }
  const record = state.record;
  const schema = configurationDomainSchemas[code];

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!view.canSave) return;
    const check = checkSave(view, state.reason);
    if (check.kind !== 'send') {
      messageBus[check.kind](check.message);
      return;
    }
    save.mutate(record);
  };

  return (
    <form
      className="relative flex h-full min-h-0 flex-col"
      onSubmit={submit}
      aria-label={`${record.name}配置`}
    >
      <header
        className={cn('border-b bg-background/95 px-6 backdrop-blur', scrolled ? 'py-2' : 'py-4')}
        data-compact={scrolled || undefined}
      >
        <div className="flex flex-wrap items-center gap-2">
          <h2 className={cn('font-semibold', scrolled ? 'text-base' : 'text-lg')}>{record.name}</h2>
          <Badge variant="secondary">结构 v{record.schemaVersion}</Badge>
          <Badge variant="secondary">数据 v{record.version}</Badge>
          {!canManage && (
            <Badge variant="outline" className="border-amber-500/40 text-amber-700 dark:text-amber-400">
              只读模式
            </Badge>
          )}
          <span className="ml-auto text-xs text-muted-foreground">
            {formatDateTime(record.updatedAtBusiness)} · 修改人：
            {record.updatedByNameSnapshot || '系统初始化'}
          </span>
        </div>
        <p className="mt-1 line-clamp-2 text-sm text-muted-foreground">{record.description}</p>
        {!scrolled && (
          <p className="mt-1 text-xs text-muted-foreground">
            生效边界：{configurationEffectBoundaries[code]}
          </p>
        )}
      </header>
      <div
        className={cn('min-h-0 flex-1 overflow-y-auto px-6 py-4', view.hasPendingEdits && 'pb-40')}
        onScroll={(event) => setScrolled(event.currentTarget.scrollTop > 10)}
      >
        <div className="flex flex-col gap-3">
          {configurationSections[code].map((section) => {
            const badges = sectionBadges(section, view);
            return (
              <Collapsible key={section.title} className="rounded-lg border bg-card">
                <CollapsibleTrigger className="flex w-full flex-col items-start gap-1 px-4 py-3 text-left">
                  <span className="flex w-full flex-wrap items-center gap-2">
                    <span className="font-medium">{section.title}</span>
                    <Badge variant="outline">{section.fields.length} 项</Badge>
                    {badges.changed > 0 && (
                      <Badge
                        variant="outline"
                        className="border-emerald-500/40 text-emerald-700 dark:text-emerald-400"
                      >
                        已修改 {badges.changed} 项
                      </Badge>
                    )}
                    {badges.errors > 0 && <Badge variant="destructive">待修正 {badges.errors} 项</Badge>}
                    <ChevronDown
                      className="ml-auto size-4 transition-transform group-data-[expanded]/collapsible:rotate-180"
                      aria-hidden="true"
                    />
                  </span>
                  <span className="text-xs text-muted-foreground">{section.description}</span>
                </CollapsibleTrigger>
                <CollapsibleContent>
                  <div className="divide-y border-t" key={state.resetCounter}>
                    {section.fields.map((key) => (
                      <FieldRow
                        key={key}
                        fieldKey={key}
                        field={schema.fields[key]!}
                        value={state.working[key]}
                        changed={key in view.changeSet}
                        error={view.errors[key]}
                        canManage={canManage}
                        saving={saving}
                        onValue={(value) => dispatch({ type: 'set-value', key, value })}
                        onEditError={(reason) => dispatch({ type: 'edit-error', key, reason })}
                      />
                    ))}
                  </div>
                </CollapsibleContent>
              </Collapsible>
            );
          })}
        </div>
      </div>
      {canManage && view.hasPendingEdits && (
        <footer className="absolute inset-x-0 bottom-0 flex flex-col gap-2 border-t bg-background px-6 py-3 shadow-lg">
          <label className="text-sm font-medium" htmlFor={`reason-${code}`}>
            修改原因 <span className="text-destructive">*</span>
          </label>
          <Textarea
            id={`reason-${code}`}
            rows={1}
            maxLength={3000}
            placeholder="简要说明调整原因，最多 3000 字；将写入审计记录，请勿填写敏感信息。"
            value={state.reason}
            disabled={!canManage || saving}
            onChange={(event) => dispatch({ type: 'reason', text: event.target.value })}
          />
          <div className="flex items-center gap-2">
            <span className="text-sm text-muted-foreground" data-slot="footer-status">
              {footerStatus(view)}
            </span>
            <Button
              variant="outline"
              className="ml-auto"
              isDisabled={!view.canDiscard}
              onPress={() => dispatch({ type: 'discard' })}
            >
              放弃
            </Button>
            <Button type="submit" isDisabled={!view.canSave}>
              {saving ? '保存中…' : '保存'}
            </Button>
          </div>
        </footer>
      )}
    </form>
  );
}
