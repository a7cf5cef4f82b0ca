// One field row of the domain editor and the value editors it chooses by rule.
import { useState } from 'react';
import { FileCode, Lock, Zap } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { Input } from '@/components/ui/input';
import { Switch } from '@/components/ui/switch';
import { TreeSelect } from '@/components/ui/tree-select';
import { DictionaryLabel, DictionarySelect } from '@/dictionaries';
import { cn } from '@/lib/utils';
import { formatUnitRange, unitHint, unitPresentationFor } from './configuration-schema';
import { effectClasses } from './configuration-navigation';
import { offeredUnits } from './unit-input-model';
import type {
  ConfigurationFieldRule,
  ConfigurationFieldSchema,
  ConfigurationValue,
} from './configuration-types';
import { UnitValueInput } from './UnitValueInput';

export interface FieldHandlers {
  onValue: (value: ConfigurationValue) => void;
  onEditError: (reason: string | null) => void;
}

type EditorProps<Rule> = {
  fieldKey: string;
  label: string;
  rule: Rule;
  value: ConfigurationValue | undefined;
  disabled: boolean;
  error: string | undefined;
} & FieldHandlers;

const effectStyles = {
  RUNTIME: { className: 'border-emerald-500/40 text-emerald-700 dark:text-emerald-400', icon: Zap },
  FIXED: { className: 'border-amber-500/40 text-amber-700 dark:text-amber-400', icon: Lock },
  CONFIG_ONLY: { className: 'border-sky-500/40 text-sky-700 dark:text-sky-400', icon: FileCode },
  READINESS_ONLY: { className: 'border-purple-500/40 text-purple-700 dark:text-purple-400', icon: null },
  CONTROL_ONLY: { className: 'border-indigo-500/40 text-indigo-700 dark:text-indigo-400', icon: null },
} as const;

export function FieldRow({
  fieldKey,
  field,
  value,
  changed,
  error,
  canManage,
  saving,
  ...handlers
}: {
  fieldKey: string;
  field: ConfigurationFieldSchema;
  value: ConfigurationValue | undefined;
  changed: boolean;
  error: string | undefined;
  canManage: boolean;
  saving: boolean;
} & FieldHandlers) {
  const fixed = field.effect === 'FIXED';
  const disabled = !canManage || saving || fixed;
  const effect = effectClasses[field.effect];
  const style = effectStyles[field.effect];
  const Icon = style.icon;
  const label = field.label || fieldKey;
  const rule = field.rule;
  return (
    <div
      data-field-key={fieldKey}
      className={cn(
        'flex flex-col gap-2 border-l-2 border-transparent px-4 py-3',
        changed && !fixed && 'border-emerald-500',
        fixed && 'border-amber-500',
      )}
    >
      <div className="flex flex-wrap items-center gap-2">
        <span className="text-sm font-medium">{label}</span>
        <code className="text-xs text-muted-foreground">{fieldKey}</code>
        <Badge variant="outline" className={style.className}>
          {Icon && <Icon className="size-3" aria-hidden="true" />}
          {effect.label}
        </Badge>
        {changed && !fixed && (
          <Badge variant="outline" className="border-emerald-500/40 text-emerald-700 dark:text-emerald-400">
            <span className="size-1.5 animate-pulse rounded-full bg-emerald-500" aria-hidden="true" />
            已修改
          </Badge>
        )}
      </div>
      <p className="text-xs text-muted-foreground">{effect.description}</p>
      {rule.type === 'integer-array' || rule.type === 'string-array' ? (
        <ListEditor
          fieldKey={fieldKey}
          label={label}
          rule={rule}
          value={value}
          disabled={disabled}
          error={error}
          {...handlers}
        />
      ) : rule.type === 'object-array' ? (
        <RowEditor label={label} rule={rule} value={value} disabled={disabled} {...handlers} />
      ) : (
        <ScalarEditor
          fieldKey={fieldKey}
          label={label}
          rule={rule}
          value={value}
          disabled={disabled}
          error={error}
          {...handlers}
        />
      )}
      {fixed ? (
        <p className="text-xs text-amber-700 dark:text-amber-400">核心业务固定约束，不可在线变更</p>
      ) : (
        !canManage && <p className="text-xs text-muted-foreground">当前账号仅拥有只读查看权限</p>
      )}
      <p aria-live="polite" className="text-xs text-destructive" data-slot="field-error">
        {error}
      </p>
    </div>
  );
}

const weekdays = ['周一', '周二', '周三', '周四', '周五', '周六', '周日'];

function ScalarEditor({
  fieldKey,
  label,
  rule,
  value,
  disabled,
  error,
  onValue,
  onEditError,
}: EditorProps<ConfigurationFieldRule>) {
  if (rule.type === 'boolean') {
    return (
      <div className="flex items-center justify-between rounded-md border px-3 py-2 text-sm">
        <span>{value === true ? '已开启' : '已关闭'}</span>
        <Switch aria-label={label} isSelected={value === true} isDisabled={disabled} onChange={onValue} />
      </div>
    );
  }
  if (rule.type === 'enum') {
    return (
      <EnumSelect
        label={label}
        rule={rule}
        value={typeof value === 'string' ? value : null}
        disabled={disabled}
        onValue={onValue}
      />
    );
  }
  if (
    rule.type === 'integer' &&
    (fieldKey === 'weeklySettlementWeekday' || fieldKey === 'weeklySettlementHour')
  ) {
    const weekday = fieldKey === 'weeklySettlementWeekday';
    const options = weekday
      ? weekdays.map((day, i) => ({ value: String(i + 1), label: day, textValue: day }))
      : Array.from({ length: 24 }, (_, h) => {
          const text = `${String(h).padStart(2, '0')}:00`;
          return { value: String(h), label: text, textValue: text };
        });
    return (
      <div className="flex flex-col gap-1">
        <TreeSelect
          aria-label={label}
          value={typeof value === 'number' ? String(value) : null}
          options={options}
          disabled={disabled}
          onValueChange={(next) => next !== null && onValue(Number(next))}
        />
        <p className="text-xs text-muted-foreground">
          {weekday
            ? '直接选择结算星期，无需填写后端的 1–7 编号。'
            : '直接选择 00:00–23:00 的整点，无需填写后端的 0–23 小时编号。'}
        </p>
      </div>
    );
  }
  const presentation = unitPresentationFor(fieldKey, value);
  if ((rule.type === 'integer' || rule.type === 'money') && presentation) {
    return (
      <UnitValueInput
        label={label}
        value={value}
        presentation={presentation}
        minimum={rule.min}
        maximum={rule.max}
        isDisabled={disabled}
        error={error}
        onValue={onValue}
        onEditError={onEditError}
      />
    );
  }
  const isText = rule.type === 'string';
  return (
    <Input
      aria-label={label}
      type={isText ? 'text' : 'number'}
      value={value === null || value === undefined ? '' : String(value)}
      disabled={disabled}
      min={rule.type === 'integer' || rule.type === 'decimal' ? rule.min : undefined}
      max={rule.type === 'integer' || rule.type === 'decimal' ? rule.max : undefined}
      step={rule.type === 'decimal' ? 10 ** -rule.precision : isText ? undefined : 1}
      onChange={(event) => {
        const text = event.target.value;
        if (isText) onValue(text === '' && rule.nullable ? null : text);
        else onValue(text === '' ? '' : Number(text));
      }}
    />
  );
}

function EnumSelect({
  label,
  rule,
  value,
  disabled,
  onValue,
}: {
  label: string;
  rule: { values: string[]; dictionaryCode?: string };
  value: string | null;
  disabled: boolean;
  onValue: (value: ConfigurationValue) => void;
}) {
  // Clearing the selection changes nothing.
  const change = (next: string | null) => next !== null && onValue(next);
  if (rule.dictionaryCode) {
    return (
      <DictionarySelect
        aria-label={label}
        code={rule.dictionaryCode}
        values={rule.values}
        value={value}
        disabled={disabled}
        onValueChange={change}
      />
    );
  }
  return (
    <TreeSelect
      aria-label={label}
      value={value}
      disabled={disabled}
      options={rule.values.map((v) => ({ value: v, label: v, textValue: v }))}
      onValueChange={change}
    />
  );
}

function ListEditor({
  fieldKey,
  label,
  rule,
  value,
  disabled,
  error,
  onValue,
  onEditError,
}: EditorProps<Extract<ConfigurationFieldRule, { type: 'integer-array' | 'string-array' }>>) {
  const items = Array.isArray(value) ? value : [];
  // Stable row identity: an item's edit error follows it when rows above it go.
  const [ids, setIds] = useState(() => items.map((_, i) => i));
  const [rowErrors, setRowErrors] = useState<Record<number, string>>({});
  // Items change only here, or the editor starts afresh, so the ids keep step with them.
  const rowIds = ids.length === items.length ? ids : items.map((_, i) => ids[i] ?? -1 - i);

  if (rule.type === 'string-array' && rule.values) {
    const allowed = rule.values;
    return (
      <div className="grid grid-cols-2 gap-2 md:grid-cols-4">
        {allowed.map((option) => (
          <Checkbox
            key={option}
            isSelected={items.includes(option)}
            isDisabled={disabled}
            onChange={(checked) =>
              onValue(
                checked ? [...items.filter((i) => i !== option), option] : items.filter((i) => i !== option),
              )
            }
          >
            {rule.dictionaryCode ? <DictionaryLabel code={rule.dictionaryCode} value={option} /> : option}
          </Checkbox>
        ))}
      </div>
    );
  }

  const reportRows = (errors: Record<number, string>, order: number[]) => {
    setRowErrors(errors);
    const first = order.findIndex((id) => errors[id] !== undefined);
    onEditError(first < 0 ? null : `第 ${first + 1} 项：${errors[order[first]!]}`);
  };
  const minimum = rule.type === 'integer-array' ? rule.minItems : 0;
  const maximum = rule.type === 'integer-array' ? rule.maxItems : rule.max;
  const presentation = rule.type === 'integer-array' ? unitPresentationFor(fieldKey, items) : undefined;
  const anyRowError = Object.keys(rowErrors).length > 0;
  const remove = (index: number) => {
    const order = rowIds.filter((_, i) => i !== index);
    const { [rowIds[index]!]: _gone, ...rest } = rowErrors;
    setIds(order);
    onValue(items.filter((_, i) => i !== index));
    reportRows(rest, order);
  };
  const add = () => {
    setIds([...rowIds, Math.max(-1, ...rowIds) + 1]);
    onValue([...items, rule.type === 'integer-array' ? rule.itemMin : '']);
  };
  return (
    <div className="flex flex-col gap-2">
      {items.map((item, index) => {
        const id = rowIds[index]!;
        const itemLabel = `${label}第 ${index + 1} 项`;
        const set = (next: ConfigurationValue) => onValue(items.map((v, i) => (i === index ? next : v)));
        const rowError = rowErrors[id] ?? (anyRowError ? undefined : error);
        return (
          <div key={id} className="flex items-start gap-2">
            <span className="w-6 pt-2 text-xs text-muted-foreground tabular-nums">
              {String(index + 1).padStart(2, '0')}
            </span>
            <div className="flex-1">
              {presentation && rule.type === 'integer-array' ? (
                <UnitValueInput
                  label={itemLabel}
                  value={item}
                  presentation={presentation}
                  minimum={rule.itemMin}
                  maximum={rule.itemMax}
                  isDisabled={disabled}
                  showHint={false}
                  error={rowError}
                  onValue={set}
                  onEditError={(reason) => {
                    const { [id]: _old, ...rest } = rowErrors;
                    reportRows(reason === null ? rest : { ...rest, [id]: reason }, rowIds);
                  }}
                />
              ) : (
                <Input
                  aria-label={itemLabel}
                  type={rule.type === 'integer-array' ? 'number' : 'text'}
                  value={item === null ? '' : String(item)}
                  disabled={disabled}
                  onChange={(event) => {
                    const text = event.target.value;
                    set(rule.type === 'integer-array' ? (text === '' ? '' : Number(text)) : text);
                  }}
                />
              )}
            </div>
            <Button
              variant="ghost"
              size="sm"
              aria-label={`删除第 ${index + 1} 项`}
              isDisabled={disabled || items.length <= minimum}
              onPress={() => remove(index)}
            >
              删除
            </Button>
          </div>
        );
      })}
      {presentation && rule.type === 'integer-array' && (
        <p className="text-xs text-muted-foreground">
          每项允许范围：{formatUnitRange(presentation, rule.itemMin, rule.itemMax)}。
          {unitHint({ ...presentation, displayUnits: offeredUnits(presentation, rule.itemMax) })}
        </p>
      )}
      <Button
        variant="outline"
        size="sm"
        className="self-start"
        isDisabled={disabled || items.length >= maximum}
        onPress={add}
      >
        新增一项
      </Button>
    </div>
  );
}

const rowFieldLabels: Record<string, string> = {
  level: '等级',
  minPoints: '最低积分',
  eventType: '成长事件',
  enabled: '启用',
};

function RowEditor({
  label,
  rule,
  value,
  disabled,
  onValue,
}: {
  label: string;
  rule: Extract<ConfigurationFieldRule, { type: 'object-array' }>;
  value: ConfigurationValue | undefined;
  disabled: boolean;
} & FieldHandlers) {
  const rows = Array.isArray(value) ? value : [];
  const fixedCount = rule.minItems === rule.maxItems;
  const setCell = (index: number, key: string, next: ConfigurationValue) =>
    onValue(
      rows.map((row, i) =>
        i === index && row !== null && typeof row === 'object' && !Array.isArray(row)
          ? { ...row, [key]: next }
          : row,
      ),
    );
  const newRow = () =>
    Object.fromEntries(
      Object.entries(rule.fields).map(([key, r]) => [
        key,
        r.type === 'boolean'
          ? false
          : r.type === 'integer'
            ? r.min
            : r.type === 'enum'
              ? (r.values[0] ?? '')
              : '',
      ]),
    );
  return (
    <div className="grid gap-2 md:grid-cols-2" aria-label={label}>
      {rows.map((row, index) => {
        const cells = row !== null && typeof row === 'object' && !Array.isArray(row) ? row : {};
        return (
          <div key={index} className="flex flex-col gap-2 rounded-md border p-3">
            {Object.entries(rule.fields).map(([key, cellRule]) => {
              const caption = `#${index + 1} ${rowFieldLabels[key] ?? '积分变化'}`;
              const cell = cells[key];
              return (
                <div key={key} className="flex flex-col gap-1">
                  <span className="text-xs text-muted-foreground">{caption}</span>
                  {cellRule.type === 'enum' ? (
                    <EnumSelect
                      label={caption}
                      rule={cellRule}
                      value={typeof cell === 'string' ? cell : null}
                      disabled={disabled}
                      onValue={(next) => setCell(index, key, next)}
                    />
                  ) : cellRule.type === 'boolean' ? (
                    <div className="flex items-center justify-between rounded-md border px-3 py-1.5 text-sm">
                      <span>{cell === true ? '已启用' : '已停用'}</span>
                      <Switch
                        aria-label={caption}
                        isSelected={cell === true}
                        isDisabled={disabled}
                        onChange={(next) => setCell(index, key, next)}
                      />
                    </div>
                  ) : (
                    <Input
                      aria-label={caption}
                      type="number"
                      value={cell === null || cell === undefined ? '' : String(cell)}
                      disabled={disabled}
                      onChange={(event) =>
                        setCell(index, key, event.target.value === '' ? '' : Number(event.target.value))
                      }
                    />
                  )}
                </div>
              );
            })}
            {!fixedCount && (
              <Button
                variant="ghost"
                size="sm"
                isDisabled={disabled || rows.length <= rule.minItems}
                onPress={() => onValue(rows.filter((_, i) => i !== index))}
              >
                删除第 {index + 1} 行
              </Button>
            )}
          </div>
        );
      })}
      {!fixedCount && (
        <Button
          variant="outline"
          size="sm"
          isDisabled={disabled || rows.length >= rule.maxItems}
          onPress={() => onValue([...rows, newRow()])}
        >
          新增一行
        </Button>
      )}
    </div>
  );
}
