// The provider profile form that creating and editing share: public display, level and work
// status, and the two public texts with their contact warning.
import type { ReactNode } from 'react';
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { Switch } from '@/components/ui/switch';
import { Textarea } from '@/components/ui/textarea';
import { Badge } from '@/components/ui/badge';
import { DictionarySelect } from '@/dictionaries';
import { cn } from '@/lib/utils';
import { type ServiceProviderProfileInput } from './service-providers-model';

const textLength = (text: string) => Array.from(text).length;

/** The length of a text against its cap, red past it. */
export function TextCounter({
  text,
  max,
  trimmed = false,
}: {
  text: string;
  max: number;
  trimmed?: boolean;
}) {
  const length = textLength(trimmed ? text.trim() : text);
  return (
    <span className={cn('text-xs tabular-nums', length > max ? 'text-destructive' : 'text-muted-foreground')}>
      {length} / {max}
    </span>
  );
}

function Section({ title, subtitle, children }: { title: string; subtitle: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-3 rounded-lg border p-4">
      <header>
        <h3 className="text-sm font-semibold">{title}</h3>
        <p className="text-xs text-muted-foreground">{subtitle}</p>
      </header>
      {children}
    </section>
  );
}

const Hint = ({ children, tone }: { children: ReactNode; tone?: 'warning' }) => (
  <p
    className={cn(
      'text-xs',
      tone === 'warning' ? 'text-amber-700 dark:text-amber-400' : 'text-muted-foreground',
    )}
  >
    {children}
  </p>
);

export function ServiceProviderProfileForm({
  idPrefix,
  value,
  onChange,
  blocked = false,
  error,
}: {
  idPrefix: string;
  value: ServiceProviderProfileInput;
  onChange: (value: ServiceProviderProfileInput) => void;
  /** A blocked account's work status is fixed at "PAUSED". */
  blocked?: boolean;
  /** The first failing rule, shown under the form. */
  error: string | null;
}) {
  const set = <K extends keyof ServiceProviderProfileInput>(key: K, next: ServiceProviderProfileInput[K]) =>
    onChange({ ...value, [key]: next });
  const id = (name: string) => `${idPrefix}-${name}`;
  return (
    <div className="flex flex-col gap-3">
      <Section title="基础展示与运营设置" subtitle="客户端展示配置">
        <FormField id={id('display-name')} label="展示名称">
          <Input
            id={id('display-name')}
            required
            placeholder="例如：王牌刺客 / 极速先锋"
            value={value.displayName}
            onChange={(event) => set('displayName', event.target.value)}
          />
          <div className="flex justify-between gap-2">
            <Hint>对用户公开展示的主名称（1-40 字）</Hint>
            <TextCounter text={value.displayName} max={40} trimmed />
          </div>
        </FormField>
        <FormField id={id('display-status')} label="公开展示状态">
          <DictionarySelect
            id={id('display-status')}
            aria-label="公开展示状态"
            code="SERVICE_PROVIDER_DISPLAY_STATUS"
            values={['VISIBLE', 'HIDDEN']}
            value={value.displayStatus}
            onValueChange={(next) => next && set('displayStatus', next)}
          />
          <Hint>隐藏后该打手不再出现在客户端推荐与列表</Hint>
        </FormField>
        <div className="flex flex-col gap-1">
          <Switch isSelected={value.featured} onChange={(next) => set('featured', next)}>
            设为运营精选推荐
            {value.featured && <Badge variant="secondary">推荐中</Badge>}
          </Switch>
          <Hint>开启后将在客户端首页、热门榜单及推荐位优先透出该打手</Hint>
        </div>
      </Section>
      <Section title="等级档位与接单履约" subtitle="业务接单与履约档位">
        <div className="grid grid-cols-2 gap-3">
          <FormField id={id('level')} label="成长等级">
            <DictionarySelect
              id={id('level')}
              aria-label="成长等级"
              code="SERVICE_PROVIDER_LEVEL"
              value={value.level}
              onValueChange={(next) => next && set('level', next)}
            />
            <Hint>等级选项来自业务字典，对应不同派单权重与客单门槛</Hint>
          </FormField>
          <FormField id={id('work-status')} label="接单状态">
            <DictionarySelect
              id={id('work-status')}
              aria-label="接单状态"
              code="SERVICE_PROVIDER_WORK_STATUS"
              values={['AVAILABLE', 'PAUSED']}
              disabled={blocked}
              value={blocked ? 'PAUSED' : value.workStatus}
              onValueChange={(next) => next && set('workStatus', next)}
            />
            <Hint>
              {blocked
                ? '账号禁用期间固定为暂停；恢复账号后再手动调整为可接单'
                : '恢复账号后接单状态保持暂停，需手动在此调整为可接单'}
            </Hint>
          </FormField>
        </div>
      </Section>
      <Section title="打手履历与战绩简介" subtitle="详细介绍与内部审计战绩">
        <FormField id={id('bio')} label="个人简介（对外公开展示）">
          <Textarea
            id={id('bio')}
            placeholder="填写打手擅长英雄、战绩亮点、接单风格等介绍，展示给下单客户…"
            value={value.bio}
            onChange={(event) => set('bio', event.target.value)}
          />
          <div className="flex justify-between gap-2">
            <Hint tone="warning">严禁填写手机号、微信、QQ、外部链接等联系方式，提交时将进行合规校验。</Hint>
            <TextCounter text={value.bio} max={2000} />
          </div>
        </FormField>
        <FormField id={id('records')} label="历史战绩与评级摘要（对外展示）">
          <Textarea
            id={id('records')}
            placeholder="填写可公开展示的历史赛季段位、国服/省服排名、胜率统计等战绩摘要…"
            value={value.historicalRecordSummary}
            onChange={(event) => set('historicalRecordSummary', event.target.value)}
          />
          <div className="flex justify-between gap-2">
            <Hint>该内容会展示给老板端用户；严禁填写内部审计信息、联系方式或其他隐私内容。</Hint>
            <TextCounter text={value.historicalRecordSummary} max={3000} />
          </div>
        </FormField>
      </Section>
      {error && (
        <p role="alert" className="rounded-md bg-destructive/10 px-3 py-2 text-sm text-destructive">
          {error}
        </p>
      )}
    </div>
  );
}
