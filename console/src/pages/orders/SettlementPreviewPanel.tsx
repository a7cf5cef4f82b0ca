// The settlement preview: the base, a stacked bar of the segments, the platform row, one row
// per allocation, and the server's own formula in a dialog.
import { useState } from 'react';
import { Badge } from '@/components/ui/badge';
import {
  Dialog,
  DialogBody,
  DialogClose,
  DialogContent,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DialogTrigger,
} from '@/components/ui/dialog';
import { formatCents } from '@/lib/format';
import { cn } from '@/lib/utils';

export interface SettlementSegment {
  key: string;
  segmentType?: string;
  label?: string;
  amountMinor?: string;
  ratioBps?: number;
  serviceProvider?: { documentId?: string; displayName?: string } | null;
}

export interface SettlementAllocation {
  allocationId?: string;
  serviceProvider?: { documentId?: string; displayName?: string | null } | null;
  onboardingPlan?: { name?: string } | null;
  collaborationRateBps?: number;
  onboardingRateBps?: number;
  estimatedSettlementAmountMinor?: string;
}

export interface SettlementPreview {
  orderBaseAmountMinor?: string;
  costDeductionRateBps?: number;
  estimatedServiceProviderSettlementTotalMinor?: string;
  allocations?: SettlementAllocation[];
  calculation?: {
    orderBaseSource?: string;
    orderCostAmountMinor?: string;
    onboardingDeductionAmountMinor?: string;
    collaborationRoundingAmountMinor?: string;
    formula?: string;
    rateBaseBps?: number;
    segments?: SettlementSegment[];
  } | null;
}

const PROVIDER_COLOURS = ['bg-emerald-500', 'bg-sky-500', 'bg-violet-500', 'bg-amber-500', 'bg-rose-500'];
const PLATFORM_COLOUR = 'bg-blue-600';

export function formatRatio(bps: number | undefined): string {
  return `${((bps ?? 0) / 100).toFixed(2)}%`;
}

function baseSourceLabel(source: string | undefined): string {
  if (source === 'RETAINED_AMOUNT') return '支付及退款后实际保留金额';
  if (source === 'ORDER_AMOUNT') return '订单金额';
  return '零金额订单';
}

export function SettlementPreviewPanel({ preview }: { preview: SettlementPreview }) {
  const [hovered, setHovered] = useState<string | null>(null);
  const calculation = preview.calculation ?? {};
  const segments = calculation.segments ?? [];
  const base = formatCents(preview.orderBaseAmountMinor);
  let providerIndex = 0;
  const colours = new Map<string, string>();
  for (const segment of segments) {
    colours.set(
      segment.key,
      segment.segmentType === 'PLATFORM_RETAINED'
        ? PLATFORM_COLOUR
        : (PROVIDER_COLOURS[providerIndex++ % PROVIDER_COLOURS.length] ?? PLATFORM_COLOUR),
    );
  }
  const rounding = calculation.collaborationRoundingAmountMinor;
  const costLine =
    `成本层 ${formatCents(calculation.orderCostAmountMinor)} · 方案扣减 ${formatCents(calculation.onboardingDeductionAmountMinor)}` +
    (rounding && rounding !== '0' ? ` · 取整 ${formatCents(rounding)}` : '');
  const platform = segments.find((s) => s.segmentType === 'PLATFORM_RETAINED');
  const focus = segments.find((s) => s.key === hovered);

  return (
    <div data-slot="settlement-preview" className="grid gap-3 text-sm">
      <div className="flex items-center justify-between gap-2">
        <span>
          结算基数：<strong>{base}</strong>
        </span>
        <Dialog>
          <DialogTrigger variant="outline" size="sm" aria-label="查看真实结算公式">
            结算公式
          </DialogTrigger>
          <DialogContent className="sm:max-w-xl">
            <DialogHeader>
              <DialogTitle>后端真实结算公式</DialogTitle>
            </DialogHeader>
            <DialogBody className="grid gap-3 text-sm">
              <p>{baseSourceLabel(calculation.orderBaseSource)} · 每层向下取整</p>
              <h4 className="font-medium">核心计算公式</h4>
              <pre className="whitespace-pre-wrap rounded bg-muted p-3 font-mono text-xs">
                {calculation.formula}
              </pre>
              <p>参数说明：</p>
              <ul className="list-disc pl-5">
                <li>
                  <strong>B</strong>：订单结算基数（当前为 {base}）
                </li>
                <li>
                  <strong>Rc</strong>：成本结算比例（当前为 {formatRatio(preview.costDeductionRateBps)}）
                </li>
                <li>
                  <strong>Rs</strong>：协作分成比例
                </li>
                <li>
                  <strong>Rp</strong>：打手结算比例
                </li>
                <li>
                  费率基数均为 <strong>{calculation.rateBaseBps}</strong>
                </li>
              </ul>
            </DialogBody>
            <DialogFooter>
              <DialogClose>关闭</DialogClose>
            </DialogFooter>
          </DialogContent>
        </Dialog>
      </div>
      <div
        role="img"
        aria-label="订单结算金额构成比例"
        className="flex h-3 w-full overflow-hidden rounded-full bg-muted"
      >
        {segments
          .filter((s) => Number(s.amountMinor ?? 0) > 0)
          .map((s) => (
            <span
              key={s.key}
              className={cn(colours.get(s.key), hovered && hovered !== s.key && 'opacity-40')}
              style={{ width: `${(s.ratioBps ?? 0) / 100}%` }}
              onMouseEnter={() => setHovered(s.key)}
              onMouseLeave={() => setHovered(null)}
            />
          ))}
      </div>
      {focus ? (
        <p className="text-xs text-muted-foreground">
          {focus.label} · {formatCents(focus.amountMinor)} · {formatRatio(focus.ratioBps)} ·{' '}
          {focus.segmentType === 'PLATFORM_RETAINED' ? costLine : '按协作分成与打手方案计算的预计结算'}
        </p>
      ) : null}
      <ul className="grid gap-2">
        {platform ? (
          <li
            className={cn(
              'flex flex-wrap items-center gap-2 rounded border p-2',
              hovered === platform.key && 'bg-muted',
            )}
            onMouseEnter={() => setHovered(platform.key)}
            onMouseLeave={() => setHovered(null)}
          >
            <span className={cn('size-2 rounded-full', PLATFORM_COLOUR)} />
            <Badge variant="secondary">平台</Badge>
            <span>{platform.label}</span>
            <span className="text-muted-foreground">{formatRatio(platform.ratioBps)}</span>
            <span className="w-full text-xs text-muted-foreground">{costLine}</span>
            <strong className="ml-auto">{formatCents(platform.amountMinor)}</strong>
          </li>
        ) : null}
        {(preview.allocations ?? []).map((allocation, index) => {
          const key = `provider-${allocation.allocationId ?? index}`;
          return (
            <li
              key={key}
              className={cn(
                'flex flex-wrap items-center gap-2 rounded border p-2',
                hovered === key && 'bg-muted',
              )}
              onMouseEnter={() => setHovered(key)}
              onMouseLeave={() => setHovered(null)}
            >
              <span className={cn('size-2 rounded-full', colours.get(key))} />
              <Badge variant="outline">打手</Badge>
              <span>{allocation.serviceProvider?.displayName ?? '已删除打手'}</span>
              <span className="text-muted-foreground">({allocation.onboardingPlan?.name ?? '—'})</span>
              <span className="text-xs text-muted-foreground">
                协作 {formatRatio(allocation.collaborationRateBps)} × 结算{' '}
                {formatRatio(allocation.onboardingRateBps)}
              </span>
              <strong className="ml-auto">{formatCents(allocation.estimatedSettlementAmountMinor)}</strong>
            </li>
          );
        })}
      </ul>
      <div className="flex justify-between border-t pt-2">
        <span>预计打手结算总计</span>
        <strong>{formatCents(preview.estimatedServiceProviderSettlementTotalMinor)}</strong>
      </div>
    </div>
  );
}
