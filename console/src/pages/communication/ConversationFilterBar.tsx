// The queue's filters: a draft copy edited here, applied by "查询".
import { memo } from 'react';
import { Search } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { Switch } from '@/components/ui/switch';
import { TreeSelect, type TreeSelectOption } from '@/components/ui/tree-select';
import { dictionaryLabel, useDictionary } from '@/dictionaries';
import { SEARCH_MAX_LENGTH } from './communication-rules';
import type { CommunicationAssignee, ConversationFilters } from './communication-types';

// Memoised: the page draws again for every realtime message, the filters stay as they were.
export const ConversationFilterBar = memo(function ConversationFilterBar({
  draft,
  assignees,
  onChange,
  onApply,
  onReset,
}: {
  draft: ConversationFilters;
  assignees: readonly CommunicationAssignee[];
  onChange: (draft: ConversationFilters) => void;
  onApply: () => void;
  onReset: () => void;
}) {
  const types = useDictionary('CONVERSATION_TYPE');
  const statuses = useDictionary('CONVERSATION_STATUS');
  const typeLabel = (value: string) => {
    const label = dictionaryLabel(types, value);
    return value === 'DIRECT' && label === value ? '主动沟通' : label;
  };
  const typeOptions: TreeSelectOption[] = [
    { value: 'ALL', label: '全部类型' },
    ...['ORDER', 'SUPPORT', 'DIRECT'].map((value) => ({ value, label: typeLabel(value) })),
  ];
  const statusOptions: TreeSelectOption[] = [
    { value: 'ALL', label: '全部状态' },
    ...['OPEN', 'READ_ONLY', 'CLOSED'].map((value) => ({ value, label: dictionaryLabel(statuses, value) })),
  ];
  const assigneeOptions: TreeSelectOption[] = [
    { value: 'ALL', label: '全部指派状态' },
    { value: 'UNASSIGNED', label: '仅未指派' },
    ...assignees.map((a) => ({ value: a.adminId, label: a.displayName, textValue: a.displayName })),
  ];
  const set = (patch: Partial<ConversationFilters>) => onChange({ ...draft, ...patch });
  return (
    <div className="flex flex-wrap items-center gap-2">
      <Input
        aria-label="搜索会话"
        className="w-80"
        maxLength={SEARCH_MAX_LENGTH}
        placeholder="搜索会话号、订单号、主题、客户、打手或客服..."
        value={draft.q}
        onChange={(event) => set({ q: event.target.value })}
        onKeyDown={(event) => {
          if (event.key === 'Enter') onApply();
        }}
      />
      <TreeSelect
        aria-label="会话类型"
        className="w-36"
        options={typeOptions}
        value={draft.type}
        onValueChange={(value) => value && set({ type: value as ConversationFilters['type'] })}
      />
      <TreeSelect
        aria-label="会话状态"
        className="w-36"
        options={statusOptions}
        value={draft.status}
        onValueChange={(value) => value && set({ status: value as ConversationFilters['status'] })}
      />
      <TreeSelect
        aria-label="指派状态"
        className="w-40"
        searchable
        options={assigneeOptions}
        value={draft.assigneeAdminId}
        onValueChange={(value) => value && set({ assigneeAdminId: value })}
      />
      <Switch isSelected={draft.unreadOnly} onChange={(unreadOnly) => set({ unreadOnly })}>
        仅看未读
      </Switch>
      <Button size="sm" onPress={onApply}>
        <Search />
        查询
      </Button>
      <Button size="sm" variant="outline" onPress={onReset}>
        重置
      </Button>
    </div>
  );
});
