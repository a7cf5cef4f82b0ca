// The service-type module shared by the types and packages pages: the form and its checks,
// the attribute options built from attribute trees, the page size and selection helpers.
import { parseDecimalInteger } from '@/lib/format';
import type { AttributeNode, CatalogServiceType, ServiceTypeInput } from './catalog-api';
import { CATALOG_CODE } from './game-form';

export const SERVICE_TYPE_PAGE_SIZE = 12;

export interface ServiceTypeForm {
  code: string;
  name: string;
  intro: string;
  sortOrder: string;
  gameIds: string[];
  attributeIds: string[];
}

export const emptyServiceTypeForm: ServiceTypeForm = {
  code: '',
  name: '',
  intro: '',
  sortOrder: '0',
  gameIds: [],
  attributeIds: [],
};

export function serviceTypeFormFromRow(row: CatalogServiceType): ServiceTypeForm {
  return {
    code: row.code,
    name: row.name,
    intro: row.intro ?? '',
    sortOrder: String(row.sortOrder ?? 0),
    gameIds: [...(row.gameIds ?? row.games?.map((game) => game.documentId) ?? [])],
    attributeIds: [...(row.attributeIds ?? row.attributes?.map((node) => node.documentId) ?? [])],
  };
}

/** The service-type input, or an Error whose message is the first failed check. */
export function validateServiceTypeForm(form: ServiceTypeForm): ServiceTypeInput {
  const code = form.code.trim().toLowerCase();
  if (!CATALOG_CODE.test(code))
    throw new Error(
      '服务编码需以小写字母开头，仅含小写字母、数字和短横线，共 2-50 位（如: meng-gong, peiwan）',
    );
  const name = form.name.trim();
  if ([...name].length < 1 || [...name].length > 80) throw new Error('服务名称需填写 1-80 个字');
  if ([...form.intro].length > 1000) throw new Error('服务简介不能超过 1000 个字');
  const sortOrder = form.sortOrder.trim() === '' ? 0 : parseDecimalInteger(form.sortOrder);
  if (sortOrder === undefined) throw new Error('展示排序必须是大于等于 0 的整数');
  const intro = form.intro.trim();
  return {
    attributeIds: [...form.attributeIds],
    code,
    gameIds: [...form.gameIds],
    intro: intro === '' ? null : intro,
    name,
    sortOrder,
  };
}

export interface AttributeOption {
  id: string;
  code: string;
  name: string;
  depth: number;
  gameId: string;
  gameName: string;
  pathLabel: string;
}

/** A tree's nodes in pre-order, each with its depth and the names from the root down. */
export function flattenAttributeOptions(
  nodes: readonly AttributeNode[],
  gameId: string,
  gameName: string,
): AttributeOption[] {
  const out: AttributeOption[] = [];
  const walk = (list: readonly AttributeNode[], depth: number, path: string[]) => {
    for (const node of list) {
      const names = [...path, node.name];
      out.push({
        id: node.documentId,
        code: node.code,
        name: node.name,
        depth,
        gameId,
        gameName,
        pathLabel: names.join(' / '),
      });
      walk(node.children ?? [], depth + 1, names);
    }
  };
  walk(nodes, 0, []);
  return out;
}

export interface ReferenceCounts {
  games: number;
  attributes: number;
  packages: number;
  total: number;
}

export function referenceCounts(row: CatalogServiceType): ReferenceCounts {
  const games = row.games?.length ?? row.gameIds?.length ?? 0;
  const attributes = row.attributes?.length ?? row.attributeIds?.length ?? 0;
  const packages = row.packageCount ?? 0;
  return { games, attributes, packages, total: games + attributes + packages };
}

/**
 * "全选": the visible ids join the selection. Bindings the page cannot show (beyond the
 * first 100, or in trees still loading) stay selected.
 */
export function selectVisible(selected: readonly string[], visible: readonly string[]): string[] {
  const out = [...selected];
  const have = new Set(selected);
  for (const id of visible) {
    if (!have.has(id)) {
      have.add(id);
      out.push(id);
    }
  }
  return out;
}

export function toggleId(selected: readonly string[], id: string, checked: boolean): string[] {
  if (checked) return selected.includes(id) ? [...selected] : [...selected, id];
  return selected.filter((item) => item !== id);
}

/** Case-insensitive match of a filter text against any of the texts. */
export function matchesFilter(filter: string, ...texts: (string | undefined)[]): boolean {
  const needle = filter.trim().toLowerCase();
  if (!needle) return true;
  return texts.some((text) => text?.toLowerCase().includes(needle));
}

/** The status reason sent when none was typed. */
export function statusReason(typed: string, nextStatus: 'ENABLED' | 'DISABLED'): string {
  const reason = typed.trim();
  if (reason) return reason;
  return nextStatus === 'ENABLED' ? '启用服务类型' : '停用服务类型';
}
