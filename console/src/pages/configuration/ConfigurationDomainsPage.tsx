// The configuration-domain page: the domain navigation and the editor of the selected domain.
import { useState } from 'react';
import { useSearchParams } from 'react-router';
import { ChevronDown } from 'lucide-react';
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from '@/components/ui/collapsible';
import { PageLoading } from '@/components/ui/page-loading';
import { cn } from '@/lib/utils';
import { usePermissions } from '@/permissions/permission-store';
import { domainGroups, groupOf, navigationLabel, selectedDomain } from './configuration-navigation';
import { canReadConfigurationDomain } from './configuration-permissions';
import type { ConfigurationDomainCode } from './configuration-types';
import { DomainEditor } from './DomainEditor';

export function ConfigurationDomainsPage() {
  const [params] = useSearchParams();
  const permissions = usePermissions();
  const ready = permissions.status === 'ready';
  const canRead = (code: ConfigurationDomainCode) => canReadConfigurationDomain(permissions.has, code);
  const [chosen, setChosen] = useState<ConfigurationDomainCode>(() =>
    selectedDomain(params.get('activeDomain'), false, () => true),
  );
  const [expanded, setExpanded] = useState<Set<string>>(
    () => new Set([...domainGroups.filter((g) => g.initiallyExpanded).map((g) => g.id), groupOf(chosen).id]),
  );
  // Once permissions are known, an unreadable choice gives way to the first readable domain.
  const active = selectedDomain(chosen, ready, canRead);
  if (active !== chosen) {
    setChosen(active);
    setExpanded((open) => new Set([...open, groupOf(active).id]));
  }

  return (
    <div className="flex h-full min-h-0 gap-4 p-4">
      <nav aria-label="配置域分类" className="flex w-56 shrink-0 flex-col gap-2 overflow-y-auto">
        <h2 className="px-2 text-sm font-semibold text-muted-foreground">配置域分类</h2>
        {domainGroups.map((group) => (
          <Collapsible
            key={group.id}
            isExpanded={expanded.has(group.id)}
            onExpandedChange={(open) =>
              setExpanded((set) => {
                const next = new Set(set);
                if (open) next.add(group.id);
                else next.delete(group.id);
                return next;
              })
            }
          >
            <CollapsibleTrigger className="flex w-full items-center justify-between rounded-md px-2 py-1.5 text-sm font-medium hover:bg-accent">
              {group.label}
              <ChevronDown
                className="size-4 transition-transform group-data-[expanded]/collapsible:rotate-180"
                aria-hidden="true"
              />
            </CollapsibleTrigger>
            <CollapsibleContent>
              <ul className="flex flex-col gap-0.5 py-1 pl-2">
                {group.domains.map((domain) => (
                  <li key={domain.code}>
                    <button
                      type="button"
                      disabled={ready && !canRead(domain.code)}
                      aria-current={domain.code === active ? 'page' : undefined}
                      onClick={() => setChosen(domain.code)}
                      className={cn(
                        'w-full rounded-md px-2 py-1.5 text-left text-sm transition-colors hover:bg-accent disabled:cursor-not-allowed disabled:opacity-40',
                        domain.code === active && 'bg-accent font-medium text-accent-foreground',
                      )}
                    >
                      {domain.label}
                    </button>
                  </li>
                ))}
              </ul>
            </CollapsibleContent>
          </Collapsible>
        ))}
      </nav>
      <section
        aria-label={`${navigationLabel(active)}配置内容`}
        className="min-h-0 flex-1 overflow-hidden rounded-xl border bg-background"
      >
        {ready && canRead(active) ? <DomainEditor key={active} code={active} /> : <PageLoading />}
      </section>
    </div>
  );
}
