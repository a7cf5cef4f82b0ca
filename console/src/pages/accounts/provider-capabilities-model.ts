// The pure parts of a provider's capability, showcase and commission dialogs: the attribute
// list from a game's tree, the capability editor with its checks and request, the showcase form
// with its checks and body, and when a chosen commission plan is a change.
import { isReasonLongEnough } from '@/lib/list-page';
import type { AttributeTree } from '@/pages/catalog/catalog-api';
import type { ServiceProviderRateBinding } from '@/pages/finance/commission-withdrawal-types';
import type { ServiceProviderDetail } from './service-providers-model';

export type CapabilityScope = 'SERVICE' | 'PACKAGE';

export interface ProviderCapability {
  scope: CapabilityScope | string;
  serviceTypeId: string | null;
  packageId: string | null;
  primary: boolean;
  sortOrder: number;
  status: string;
}

export interface ProviderAttributeBinding {
  attributeId?: string | null;
  optionId?: string | null;
  proficiency: string;
  primary: boolean;
  sortOrder: number;
  status: string;
}

export interface ProviderCapabilityDetail extends ServiceProviderDetail {
  gameDomains?: { gameId: string; gameName: string }[];
  gameIds?: string[];
  capabilities?: ProviderCapability[];
  attributeBindings?: ProviderAttributeBinding[];
  strictGameAttributeMatch?: boolean;
}

// ---------------------------------------------------------------- attributes of one game

export interface FlatAttribute {
  id: string;
  name: string;
  code: string;
  gameId: string;
  gameName: string | null;
  options: { id: string; name: string; code: string }[];
}

/** The one game whose tree the dialog reads: the first game domain, else the first game id. */
export function attributeGameOf(detail: ProviderCapabilityDetail | undefined): string | null {
  return detail?.gameDomains?.[0]?.gameId ?? detail?.gameIds?.[0] ?? null;
}

/** Every node depth first, parents before children, with its options. */
export function flattenAttributeTree(
  tree: Pick<AttributeTree, 'nodes'> | undefined,
  gameId: string,
  gameDomains: readonly { gameId: string; gameName: string }[] = [],
): FlatAttribute[] {
  const gameName = gameDomains.find((game) => game.gameId === gameId)?.gameName ?? null;
  const out: FlatAttribute[] = [];
  const walk = (nodes: AttributeTree['nodes']) => {
    for (const node of nodes) {
      out.push({
        id: node.documentId,
        name: node.name,
        code: node.code,
        gameId,
        gameName,
        options: (node.options ?? []).map((option) => ({
          id: option.documentId,
          name: option.name,
          code: option.code,
        })),
      });
      walk(node.children ?? []);
    }
  };
  walk(tree?.nodes ?? []);
  return out;
}

export function attributeLabel(attribute: Pick<FlatAttribute, 'name' | 'gameName'>): string {
  return attribute.gameName ? `[${attribute.gameName}] ${attribute.name}` : attribute.name;
}

// ---------------------------------------------------------------- the capability editor

export interface CapabilityEntry {
  key: number;
  scope: CapabilityScope;
  serviceTypeId: string;
  packageId: string;
  primary: boolean;
}

export interface BindingEntry {
  key: number;
  attributeId: string;
  optionId: string;
  proficiency: string;
  primary: boolean;
}

export interface CapabilityEditor {
  capabilities: CapabilityEntry[];
  bindings: BindingEntry[];
  strict: boolean;
  /** The next entry's list key. */
  nextKey: number;
}

const byOrder = <T extends { sortOrder: number }>(entries: readonly T[]) =>
  [...entries].sort((a, b) => a.sortOrder - b.sortOrder);

/** The editor of a loaded detail: only its ACTIVE entries, in their order. */
export function editorFromDetail(detail: ProviderCapabilityDetail): CapabilityEditor {
  let key = 0;
  const capabilities = byOrder((detail.capabilities ?? []).filter((c) => c.status === 'ACTIVE')).map(
    (c): CapabilityEntry => ({
      key: key++,
      scope: c.scope === 'PACKAGE' ? 'PACKAGE' : 'SERVICE',
      serviceTypeId: c.serviceTypeId ?? '',
      packageId: c.packageId ?? '',
      primary: c.primary,
    }),
  );
  const bindings = byOrder((detail.attributeBindings ?? []).filter((b) => b.status === 'ACTIVE')).map(
    (b): BindingEntry => ({
      key: key++,
      attributeId: b.attributeId ?? '',
      optionId: b.optionId ?? '',
      proficiency: b.proficiency,
      primary: b.primary,
    }),
  );
  return { capabilities, bindings, strict: detail.strictGameAttributeMatch === true, nextKey: key };
}

export type CapabilityEdit =
  | { type: 'add-capability' }
  | { type: 'remove-capability'; index: number }
  | { type: 'capability-primary'; index: number }
  | { type: 'scope'; index: number; scope: CapabilityScope }
  | { type: 'service-type'; index: number; serviceTypeId: string }
  | { type: 'package'; index: number; packageId: string }
  | { type: 'add-binding'; first?: boolean; attributeId?: string }
  | { type: 'remove-binding'; index: number }
  | { type: 'binding-primary'; index: number }
  | { type: 'attribute'; index: number; attributeId: string }
  | { type: 'option'; index: number; optionId: string }
  | { type: 'proficiency'; index: number; proficiency: string }
  | { type: 'strict'; strict: boolean };

const change = <T>(list: T[], index: number, update: (entry: T) => T) =>
  list.map((entry, i) => (i === index ? update(entry) : entry));

export function editCapabilities(state: CapabilityEditor, edit: CapabilityEdit): CapabilityEditor {
  const key = state.nextKey;
  const next = { ...state, nextKey: key + 1 };
  switch (edit.type) {
    case 'add-capability':
      return {
        ...next,
        capabilities: [
          ...state.capabilities,
          {
            key,
            scope: 'SERVICE',
            serviceTypeId: '',
            packageId: '',
            primary: state.capabilities.length === 0,
          },
        ],
      };
    case 'remove-capability':
      return { ...state, capabilities: state.capabilities.filter((_, i) => i !== edit.index) };
    case 'capability-primary':
      return {
        ...state,
        capabilities: change(state.capabilities, edit.index, (c) => ({ ...c, primary: !c.primary })),
      };
    case 'scope':
      return {
        ...state,
        capabilities: change(state.capabilities, edit.index, (c) => ({
          ...c,
          scope: edit.scope,
          packageId: edit.scope === 'SERVICE' ? '' : c.packageId,
        })),
      };
    case 'service-type':
      return {
        ...state,
        capabilities: change(state.capabilities, edit.index, (c) => ({
          ...c,
          serviceTypeId: edit.serviceTypeId,
          packageId: c.serviceTypeId === edit.serviceTypeId ? c.packageId : '',
        })),
      };
    case 'package':
      return {
        ...state,
        capabilities: change(state.capabilities, edit.index, (c) => ({ ...c, packageId: edit.packageId })),
      };
    case 'add-binding':
      return {
        ...next,
        bindings: [
          ...state.bindings,
          {
            key,
            attributeId: edit.attributeId ?? '',
            optionId: '',
            proficiency: 'FAMILIAR',
            primary: edit.first === true,
          },
        ],
      };
    case 'remove-binding':
      return { ...state, bindings: state.bindings.filter((_, i) => i !== edit.index) };
    case 'binding-primary':
      return {
        ...state,
        bindings: change(state.bindings, edit.index, (b) => ({ ...b, primary: !b.primary })),
      };
    case 'attribute':
      return {
        ...state,
        bindings: change(state.bindings, edit.index, (b) => ({
          ...b,
          attributeId: edit.attributeId,
          optionId: b.attributeId === edit.attributeId ? b.optionId : '',
        })),
      };
    case 'option':
      return {
        ...state,
        bindings: change(state.bindings, edit.index, (b) => ({ ...b, optionId: edit.optionId })),
      };
    case 'proficiency':
      return {
        ...state,
        bindings: change(state.bindings, edit.index, (b) => ({ ...b, proficiency: edit.proficiency })),
      };
    case 'strict':
      return { ...state, strict: edit.strict };
  }
}

/** The packages an entry may lock to: those of its service type. */
export function packagesOfType<T extends { serviceTypeId?: string | null; serviceTypeIds?: string[] }>(
  packages: readonly T[],
  serviceTypeId: string,
): T[] {
  if (serviceTypeId === '') return [];
  return packages.filter(
    (item) => item.serviceTypeId === serviceTypeId || (item.serviceTypeIds ?? []).includes(serviceTypeId),
  );
}

export interface CapabilitiesRequest {
  capabilities: {
    scope: CapabilityScope;
    serviceTypeId: string;
    packageId: string | null;
    primary: boolean;
    sortOrder: number;
  }[];
  attributeBindings: {
    attributeId?: string;
    optionId?: string;
    proficiency: string;
    primary: boolean;
    sortOrder: number;
  }[];
  strictGameAttributeMatch: boolean;
  expectedProfileVersion: number;
}

/** The whole replacement, or the first check's sentence. */
export function capabilitiesRequest(
  detail: Pick<ProviderCapabilityDetail, 'profileVersion'> | undefined,
  editor: CapabilityEditor,
): { ok: true; body: CapabilitiesRequest } | { ok: false; error: string } {
  if (!detail) return { ok: false, error: '打手资料尚未加载完成' };
  const typeOf = (c: CapabilityEntry) => c.serviceTypeId.trim();
  const packageOf = (c: CapabilityEntry) => c.packageId.trim();
  if (editor.capabilities.some((c) => typeOf(c) === '' || (c.scope === 'PACKAGE' && packageOf(c) === '')))
    return { ok: false, error: '请为所有能力项选择服务类型（若为指定套餐还需选择套餐）' };
  if (editor.bindings.some((b) => b.attributeId.trim() === '' && b.optionId.trim() === ''))
    return { ok: false, error: '属性绑定项至少需要选择属性或选项' };
  return {
    ok: true,
    body: {
      capabilities: editor.capabilities.map((c, i) => ({
        scope: c.scope,
        serviceTypeId: typeOf(c),
        packageId: c.scope === 'PACKAGE' ? packageOf(c) : null,
        primary: c.primary,
        sortOrder: i + 1,
      })),
      attributeBindings: editor.bindings.map((b, i) => {
        const attributeId = b.attributeId.trim();
        const optionId = b.optionId.trim();
        return {
          ...(attributeId !== '' ? { attributeId } : {}),
          ...(optionId !== '' ? { optionId } : {}),
          proficiency: b.proficiency,
          primary: b.primary,
          sortOrder: i + 1,
        };
      }),
      strictGameAttributeMatch: editor.strict,
      expectedProfileVersion: detail.profileVersion,
    },
  };
}

// ---------------------------------------------------------------- showcase

export interface ShowcaseItem {
  documentId: string;
  title: string | null;
  description: string | null;
  imageUrl: string | null;
  itemType: string;
  status: string;
  sortOrder: number;
}

export interface ShowcaseForm {
  itemId: string | null;
  title: string;
  description: string;
  imageFileId: string;
  visible: boolean;
  sortOrder: string;
}

/** The form for an item, or for a new one placed after the listed items. */
export function showcaseFormFor(item: ShowcaseItem | null, listed: number): ShowcaseForm {
  return {
    itemId: item?.documentId ?? null,
    title: item?.title ?? '',
    description: item?.description ?? '',
    imageFileId: '',
    visible: item?.status !== 'HIDDEN',
    sortOrder: String(item ? item.sortOrder : listed),
  };
}

export interface ShowcaseBody {
  title: string;
  description: string | null;
  imageFileId?: string;
  status: 'VISIBLE' | 'HIDDEN';
  sortOrder: number;
}

/** The body to send, or the first check's sentence. Sort orders take decimal digits only. */
export function showcaseRequest(
  form: ShowcaseForm,
  canManage: boolean,
): { ok: true; body: ShowcaseBody } | { ok: false; error: string } {
  if (!canManage) return { ok: false, error: '当前账号没有展示素材管理权限' };
  const title = form.title.trim();
  if (title === '') return { ok: false, error: '请填写展示标题' };
  const sort = form.sortOrder.trim();
  if (!/^[0-9]+$/.test(sort) || !Number.isSafeInteger(Number(sort)))
    return { ok: false, error: '排序必须是非负整数' };
  const fileId = form.imageFileId.trim();
  if (form.itemId === null && fileId === '') return { ok: false, error: '新展示项必须填写图片文件 ID' };
  const description = form.description.trim();
  return {
    ok: true,
    body: {
      title,
      description: description === '' ? null : description,
      ...(fileId !== '' ? { imageFileId: fileId } : {}),
      status: form.visible ? 'VISIBLE' : 'HIDDEN',
      sortOrder: Number(sort),
    },
  };
}

// ---------------------------------------------------------------- commission

/** A rate in basis points as a percent: zh-CN grouping, at most two decimals. */
export function ratePercent(rateBps: number): string {
  return `${(rateBps / 100).toLocaleString('zh-CN', { maximumFractionDigits: 2 })}%`;
}

/** The plan the dialog starts from: the effective one. */
export function initialPlanChoice(binding: ServiceProviderRateBinding | null | undefined): string {
  return binding?.effectivePlan?.documentId ?? '';
}

/** A choice is a change when it differs from the explicit plan, or without one the effective. */
export function isPlanChange(
  binding: ServiceProviderRateBinding | null | undefined,
  planId: string,
): boolean {
  if (planId === '') return false;
  const current = binding?.commissionRatePlan?.documentId ?? binding?.effectivePlan?.documentId ?? '';
  return planId !== current;
}

/** The explicit plan that no longer applies: it exists and is not the effective one. */
export function fallenBackFrom(binding: ServiceProviderRateBinding | null | undefined): string | null {
  const explicit = binding?.commissionRatePlan;
  if (!explicit || explicit.documentId === binding?.effectivePlan?.documentId) return null;
  return explicit.name;
}

/** "更换原因至少需填写 5 个字" shows while the field holds text whose trimmed length is under 5. */
export function reasonTooShort(reason: string): boolean {
  return reason !== '' && !isReasonLongEnough(reason);
}
