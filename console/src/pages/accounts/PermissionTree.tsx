// The permission catalogue as collapsible groups; editable or read-only.
import { ChevronDown } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { cn } from '@/lib/utils';
import type { PermissionCatalogEntry } from './admin-roles-api';
import { groupAction, groupPermissions, toggleGroup, togglePermission } from './role-permissions';

export function PermissionTree({
  catalog,
  selected,
  readOnly,
  search,
  onlySelected,
  onChange,
}: {
  catalog: readonly PermissionCatalogEntry[];
  selected: readonly string[];
  readOnly: boolean;
  search: string;
  onlySelected: boolean;
  onChange?: (keys: string[]) => void;
}) {
  const groups = groupPermissions(catalog, selected, search, onlySelected);
  if (groups.length === 0) {
    const [title, hint] =
      search.trim() !== ''
        ? ['没有匹配的权限项', '尝试调整或清空搜索关键词']
        : onlySelected
          ? ['当前岗位尚未配置任何生效权限', '']
          : ['暂无可分配的权限', ''];
    return (
      <div className="py-8 text-center text-sm text-muted-foreground">
        <p>{title}</p>
        {hint && <p className="text-xs">{hint}</p>}
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-2">
      {groups.map(({ group, entries }) => {
        const action = readOnly ? null : groupAction(selected, entries);
        return (
          <details key={group} open className="group rounded-md border">
            <summary className="flex cursor-pointer items-center justify-between px-3 py-2 text-sm font-medium">
              <span className="flex items-center gap-2">
                <ChevronDown className="size-4 transition-transform group-not-open:-rotate-90" aria-hidden />
                {group}
                <span className="text-xs text-muted-foreground tabular-nums">
                  {entries.filter((entry) => selected.includes(entry.key)).length}/{entries.length}
                </span>
              </span>
              {action && (
                <Button
                  size="sm"
                  variant="ghost"
                  onPress={() => onChange?.(toggleGroup(selected, entries, catalog))}
                >
                  {action === 'select' ? '全选本组' : '清空本组'}
                </Button>
              )}
            </summary>
            <ul className="flex flex-col border-t">
              {entries.map((entry) => (
                <li key={entry.key} className="px-3 py-1.5">
                  <Checkbox
                    isDisabled={readOnly || !entry.available}
                    isSelected={selected.includes(entry.key)}
                    onChange={() => onChange?.(togglePermission(selected, entry, catalog))}
                    aria-label={entry.name}
                  >
                    <span className="flex flex-col">
                      <span className={cn('flex items-center gap-2', !entry.available && 'line-through')}>
                        {entry.name}
                        <code className="text-xs text-muted-foreground">{entry.key}</code>
                        {entry.key.endsWith('.manage') && (
                          <span className="text-xs text-emerald-700 dark:text-emerald-300">管理级</span>
                        )}
                        {!entry.available && (
                          <span className="text-xs text-amber-600 dark:text-amber-400">模块未启用</span>
                        )}
                      </span>
                      <span className="text-xs text-muted-foreground">
                        {entry.description}
                        {!readOnly && entry.key.endsWith('.manage') && '（自动包含读取权限）'}
                      </span>
                    </span>
                  </Checkbox>
                </li>
              ))}
            </ul>
          </details>
        );
      })}
    </div>
  );
}
