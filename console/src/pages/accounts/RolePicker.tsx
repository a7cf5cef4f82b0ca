// Choosing roles by card: search by name, description or kind; select or clear the shown ones.
import { useState } from 'react';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { Input } from '@/components/ui/input';
import type { AdminRole } from './admin-roles-api';

const KIND_LABELS: Record<string, string> = {
  SUPER_ADMIN: '超级管理员',
  SYSTEM_RECOMMENDED: '系统推荐',
  CUSTOM: '自定义',
};

export function roleKindLabel(kind: string): string {
  return KIND_LABELS[kind] ?? kind;
}

export function RolePicker({
  roles,
  selected,
  onChange,
}: {
  roles: readonly AdminRole[];
  selected: readonly number[];
  onChange: (ids: number[]) => void;
}) {
  const [search, setSearch] = useState('');
  const needle = search.trim().toLowerCase();
  const shown = roles.filter(
    (role) =>
      needle === '' ||
      [role.name, role.description ?? '', role.kind, roleKindLabel(role.kind)].some((text) =>
        text.toLowerCase().includes(needle),
      ),
  );
  const allShown = shown.length > 0 && shown.every((role) => selected.includes(role.id));
  if (roles.length === 0) return <p className="text-sm text-muted-foreground">暂无可分配岗位</p>;
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-2">
        <Input
          aria-label="搜索岗位"
          placeholder="搜索岗位名称或说明…"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <Button
          size="sm"
          variant="outline"
          onPress={() =>
            onChange(
              allShown
                ? selected.filter((id) => !shown.some((role) => role.id === id))
                : [...new Set([...selected, ...shown.map((role) => role.id)])],
            )
          }
        >
          {allShown ? '取消全选' : '全选'}
        </Button>
        {selected.length > 0 && (
          <Button size="sm" variant="ghost" onPress={() => onChange([])}>
            清空
          </Button>
        )}
      </div>
      {shown.length === 0 ? (
        <p className="text-sm text-muted-foreground">未找到匹配 “{search}” 的岗位</p>
      ) : (
        <ul className="grid max-h-56 grid-cols-2 gap-2 overflow-y-auto">
          {shown.map((role) => (
            <li key={role.id} className="rounded-md border p-2">
              <Checkbox
                aria-label={`选择岗位 ${role.name}`}
                isSelected={selected.includes(role.id)}
                onChange={(checked) =>
                  onChange(checked ? [...selected, role.id] : selected.filter((id) => id !== role.id))
                }
              >
                <span className="flex flex-col">
                  <span className="text-sm font-medium">
                    {role.name}{' '}
                    <span className="text-xs text-muted-foreground">{roleKindLabel(role.kind)}</span>
                  </span>
                  <span className="text-xs text-muted-foreground">
                    {role.description ||
                      (role.kind === 'SUPER_ADMIN' ? '拥有全部后台管理权限' : '未填写岗位说明')}
                  </span>
                </span>
              </Checkbox>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
