// Where the current page sits in the menu: 首页 › group › parent › (list page) › page.
import { Fragment } from 'react';
import { ChevronRight } from 'lucide-react';
import { useLocation } from 'react-router';
import { buildBreadcrumb } from '@/router/menu-model';

export function AdminBreadcrumb() {
  const { pathname } = useLocation();
  const items = buildBreadcrumb(pathname);
  return (
    <nav aria-label="面包屑" className="admin-breadcrumb min-w-0" data-slot="admin-breadcrumb">
      <ol className="flex min-w-0 items-center gap-1.5 text-sm text-muted-foreground">
        {items.map((item, index) => (
          <Fragment key={`${index}-${item.label}`}>
            {index > 0 ? (
              <li role="presentation" aria-hidden="true" className="flex">
                <ChevronRight className="size-3.5" />
              </li>
            ) : null}
            <li className="min-w-0 truncate">
              {item.kind === 'link' ? (
                <a href={item.href} className="transition-colors hover:text-foreground">
                  {item.label}
                </a>
              ) : item.kind === 'current' ? (
                <span aria-current="page" className="font-medium text-foreground">
                  {item.label}
                </span>
              ) : (
                <span>{item.label}</span>
              )}
            </li>
          </Fragment>
        ))}
      </ol>
    </nav>
  );
}
