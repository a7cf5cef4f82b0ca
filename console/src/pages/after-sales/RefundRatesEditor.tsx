// 逐打手冲正比例配置: one reversal rate per current or former provider of the order, edited as a
// form or as "<number>:<percent>" lines. The entries live in the dialog; this edits them.
import { useEffect, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { PlusIcon, Trash2Icon, UsersIcon } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { InputGroup, InputGroupAddon, InputGroupInput } from '@/components/ui/input-group';
import { Textarea } from '@/components/ui/textarea';
import { formatCents } from '@/lib/format';
import { cn } from '@/lib/utils';
import { findOrderByNumber } from '@/pages/orders/orders-api';
import { afterSalesKeys } from './after-sales-api';
import type { RefundRateEntry } from './after-sales-types';
import {
  DEFAULT_PERCENT,
  duplicateProviderNos,
  entriesFor,
  estimateReversalAmount,
  evenSplitPercent,
  isProviderNo,
  normalizeProviderNo,
  orderRateProviders,
  parseRefundRatesText,
  ratesSumText,
  refundRatesToText,
  unlistedProviders,
  type RateProvider,
} from './refund-rates';

export interface RefundRatesEditorProps {
  orderNo: string;
  /** The refund typed in yuan, for each entry's estimate. */
  amount: string;
  entries: readonly RefundRateEntry[];
  onChange: (entries: RefundRateEntry[]) => void;
  /** The order's providers once known; the dialog takes them only once per opening. */
  onProvidersKnown: (entries: RefundRateEntry[]) => void;
  nextId: () => string;
  disabled?: boolean;
}

const QUICK_PERCENTS = ['100', '50', '0'] as const;

export function RefundRatesEditor({
  orderNo,
  amount,
  entries,
  onChange,
  onProvidersKnown,
  nextId,
  disabled = false,
}: RefundRatesEditorProps) {
  const order = useQuery({
    queryKey: afterSalesKeys.orderForRates(orderNo),
    queryFn: ({ signal }) => findOrderByNumber(orderNo, signal),
    enabled: orderNo !== '',
    staleTime: 60_000,
    retry: false,
  });
  const providers = orderRateProviders(order.data);
  const [mode, setMode] = useState<'form' | 'text'>('form');
  const [text, setText] = useState('');

  const known = providers.length > 0;
  const empty = entries.length === 0;
  useEffect(() => {
    if (known && empty) onProvidersKnown(entriesFor(orderRateProviders(order.data), nextId));
  }, [known, empty, order.data, onProvidersKnown, nextId]);

  const unlisted = unlistedProviders(entries, providers);
  const duplicates = duplicateProviderNos(entries);
  const byNumber = new Map(providers.map((p) => [p.serviceProviderNo, p]));
  const update = (id: string, patch: Partial<RefundRateEntry>) =>
    onChange(entries.map((entry) => (entry.id === id ? { ...entry, ...patch } : entry)));
  // The header's actions also work in text mode, whose text then shows their result.
  const replace = (next: RefundRateEntry[]) => {
    onChange(next);
    if (mode === 'text') setText(refundRatesToText(next));
  };
  const add = () => onChange([...entries, { id: nextId(), serviceProviderNo: '', percent: DEFAULT_PERCENT }]);
  const loadUnlisted = () => replace([...entries, ...entriesFor(unlisted, nextId)]);

  const switchMode = () => {
    if (mode === 'form') {
      setText(refundRatesToText(entries));
      setMode('text');
    } else {
      onChange(parseRefundRatesText(text, nextId));
      setMode('form');
    }
  };

  return (
    <section
      aria-label="逐打手冲正比例配置"
      className="flex flex-col gap-3 rounded-md border bg-background p-3"
    >
      <div className="flex flex-wrap items-center gap-2">
        <h4 className="text-sm font-medium">逐打手冲正比例配置</h4>
        <Badge variant="secondary">{`${entries.length} 位打手`}</Badge>
        <Badge variant="outline">{`合计: ${ratesSumText(entries)}%`}</Badge>
        <span className="ml-auto flex flex-wrap gap-1">
          <Button
            size="xs"
            variant="outline"
            isDisabled={disabled || unlisted.length === 0}
            onPress={loadUnlisted}
          >
            <UsersIcon data-icon="inline-start" />
            载入订单打手
          </Button>
          {entries.length > 1 && (
            <>
              <Button
                size="xs"
                variant="outline"
                isDisabled={disabled}
                onPress={() => {
                  const share = evenSplitPercent(entries.length);
                  replace(entries.map((entry) => ({ ...entry, percent: share })));
                }}
              >
                一键均分
              </Button>
              <Button
                size="xs"
                variant="outline"
                isDisabled={disabled}
                onPress={() => replace(entries.map((entry) => ({ ...entry, percent: DEFAULT_PERCENT })))}
              >
                全额(100%)
              </Button>
            </>
          )}
          {/* Until the order's providers are known, the text could miss the entries they fill. */}
          <Button
            size="xs"
            variant="secondary"
            isDisabled={disabled || order.isFetching}
            onPress={switchMode}
          >
            {mode === 'form' ? '文本模式' : '表单模式'}
          </Button>
        </span>
      </div>

      {mode === 'text' ? (
        <div className="flex flex-col gap-1">
          <Textarea
            aria-label="打手冲正比例文本"
            className="min-h-24 font-mono text-sm"
            placeholder={'D00001:100\nD00002:50'}
            disabled={disabled}
            value={text}
            onChange={(event) => {
              setText(event.target.value);
              onChange(parseRefundRatesText(event.target.value, nextId));
            }}
          />
          <p className="text-xs text-muted-foreground">
            每行一项，格式为 <code className="rounded bg-muted px-1">打手编号:百分比</code>（例如{' '}
            <code className="rounded bg-muted px-1">D00001:100</code>）。
          </p>
        </div>
      ) : empty ? (
        <div className="flex flex-col items-center gap-2 rounded-md border border-dashed p-4 text-sm text-muted-foreground">
          <p>暂未添加打手冲正项</p>
          <span className="flex flex-wrap justify-center gap-2">
            <Button
              size="sm"
              variant="outline"
              isDisabled={disabled || providers.length === 0}
              onPress={loadUnlisted}
            >
              {`一键载入订单打手（${providers.length}人）`}
            </Button>
            <Button size="sm" variant="outline" isDisabled={disabled} onPress={add}>
              手动添加打手
            </Button>
          </span>
        </div>
      ) : (
        <ul className="flex flex-col gap-2">
          {entries.map((entry, index) => (
            <RateEntryRow
              key={entry.id}
              index={index}
              entry={entry}
              amount={amount}
              provider={byNumber.get(normalizeProviderNo(entry.serviceProviderNo))}
              providers={providers}
              invalid={
                !isProviderNo(entry.serviceProviderNo) ||
                duplicates.has(normalizeProviderNo(entry.serviceProviderNo))
              }
              onlyEntry={entries.length === 1}
              disabled={disabled}
              onChange={(patch) => update(entry.id, patch)}
              onRemove={() => onChange(entries.filter((e) => e.id !== entry.id))}
            />
          ))}
        </ul>
      )}

      {mode === 'form' && !empty && (
        <Button size="sm" variant="ghost" className="self-start" isDisabled={disabled} onPress={add}>
          <PlusIcon data-icon="inline-start" />
          添加打手冲正项
        </Button>
      )}
      {duplicates.size > 0 && (
        <p role="alert" className="text-xs text-destructive">
          存在重复的打手编号，请检查并去重。
        </p>
      )}
      <p className="text-xs text-muted-foreground">
        💡 提示：需包含所有参与历史打手，各项比例独立计算，不强制要求合计 100%。当退款后需全额追回时可全部设为
        100%。
      </p>
    </section>
  );
}

function RateEntryRow({
  index,
  entry,
  amount,
  provider,
  providers,
  invalid,
  onlyEntry,
  disabled,
  onChange,
  onRemove,
}: {
  index: number;
  entry: RefundRateEntry;
  amount: string;
  provider: RateProvider | undefined;
  providers: readonly RateProvider[];
  invalid: boolean;
  onlyEntry: boolean;
  disabled: boolean;
  onChange: (patch: Partial<RefundRateEntry>) => void;
  onRemove: () => void;
}) {
  const estimate = estimateReversalAmount(amount, entry.percent);
  const noId = `${entry.id}-no`;
  const percentId = `${entry.id}-percent`;
  return (
    <li
      data-invalid={invalid || undefined}
      className={cn(
        'grid gap-2 rounded-md border p-2 sm:grid-cols-[minmax(0,1.2fr)_minmax(0,1fr)_auto_auto]',
        invalid && 'border-destructive/60 bg-destructive/5',
      )}
    >
      <div className="flex min-w-0 flex-col gap-1">
        <label htmlFor={noId} className="text-xs text-muted-foreground">
          打手编号
        </label>
        <Input
          id={noId}
          aria-label={`第 ${index + 1} 项打手编号`}
          aria-invalid={invalid || undefined}
          className={cn('h-8 font-mono', invalid && 'text-destructive')}
          placeholder="如 D00001"
          disabled={disabled}
          value={entry.serviceProviderNo}
          onChange={(event) => onChange({ serviceProviderNo: event.target.value.toUpperCase() })}
        />
        {(provider || providers.length > 0) && (
          <span className="flex flex-wrap items-center gap-1 text-xs text-muted-foreground">
            {provider && (
              <>
                {provider.displayName || provider.serviceProviderNo}
                <Badge variant="outline">{provider.tag}</Badge>
              </>
            )}
            {providers.length > 0 && <span className={cn(provider && 'ml-2')}>快捷指定</span>}
            {providers.map((p) => (
              <Button
                key={p.serviceProviderNo}
                size="xs"
                variant="ghost"
                aria-label={`第 ${index + 1} 项指定 ${p.serviceProviderNo}`}
                isDisabled={disabled}
                onPress={() => onChange({ serviceProviderNo: p.serviceProviderNo })}
              >
                {p.displayName || p.serviceProviderNo}
              </Button>
            ))}
          </span>
        )}
      </div>
      <div className="flex min-w-0 flex-col gap-1">
        <label htmlFor={percentId} className="text-xs text-muted-foreground">
          冲正比例
        </label>
        <InputGroup className="h-8">
          <InputGroupInput
            id={percentId}
            aria-label={`第 ${index + 1} 项冲正比例`}
            inputMode="decimal"
            disabled={disabled}
            value={entry.percent}
            onChange={(event) => onChange({ percent: event.target.value })}
          />
          <InputGroupAddon align="inline-end">%</InputGroupAddon>
        </InputGroup>
        <span className="flex gap-1">
          {QUICK_PERCENTS.map((percent) => (
            <Button
              key={percent}
              size="xs"
              variant="ghost"
              aria-label={`第 ${index + 1} 项设为 ${percent}%`}
              isDisabled={disabled}
              onPress={() => onChange({ percent })}
            >
              {`${percent}%`}
            </Button>
          ))}
        </span>
      </div>
      <div className="flex flex-col gap-1">
        <span className="text-xs text-muted-foreground">预计冲正</span>
        <span className="text-sm tabular-nums">{estimate === undefined ? '¥ —' : formatCents(estimate)}</span>
      </div>
      <Button
        size="icon-sm"
        variant="ghost"
        className="self-center"
        aria-label="删除该项"
        isDisabled={disabled || onlyEntry}
        onPress={onRemove}
      >
        <Trash2Icon />
      </Button>
    </li>
  );
}
