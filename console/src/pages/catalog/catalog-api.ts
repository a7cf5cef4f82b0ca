// The catalogue's calls: games with their attribute trees (`catalogGames`) and service types
// and `catalogPackages` (service types, packages and their order-form fields), with the query
// keys of the area.
import { adminRequest, ApiError, newIdempotencyKey } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import { normalizePagedResult, type PagedEnvelope, type PagedResult } from '@/lib/list-page';

export type CatalogStatus = 'ENABLED' | 'DISABLED';

export interface CatalogSummaryEntry {
  documentId: string;
  name: string;
  status: CatalogStatus;
}

export interface CatalogGame {
  documentId: string;
  code: string;
  name: string;
  intro: string | null;
  iconUrl?: string | null;
  featured: boolean;
  sortOrder: number;
  status: CatalogStatus;
  attributeConfigVersion: number;
  serviceTypes: CatalogSummaryEntry[];
  packages: CatalogSummaryEntry[];
  extraAttributes: CatalogSummaryEntry[];
}

export interface GameInput {
  code: string;
  name: string;
  featured: boolean;
  intro: string | null;
  sortOrder: number;
  iconFileId?: string;
}

export interface FileRef {
  documentId: string;
}

export type SelectionMode = 'GROUP' | 'SINGLE' | 'MULTIPLE';
export type MatchingBehavior = 'MATCH_REQUIRED' | 'INFORMATIONAL';

export interface AttributeOption {
  documentId: string;
  code: string;
  name: string;
  description: string | null;
  icon?: FileRef | null;
  assets?: FileRef[];
  metadata?: unknown;
  status: CatalogStatus;
  sortOrder: number;
}

export interface AttributeNode {
  documentId: string;
  code: string;
  name: string;
  description: string | null;
  icon?: FileRef | null;
  assets?: FileRef[];
  selectionMode: SelectionMode;
  requiredOnCustomOrder: boolean;
  matchingBehavior: MatchingBehavior;
  minSelections?: number | null;
  maxSelections?: number | null;
  metadata?: unknown;
  status: CatalogStatus;
  sortOrder: number;
  serviceTypes?: { documentId: string; name: string; code: string }[];
  options?: AttributeOption[];
  children?: AttributeNode[];
}

export interface AttributeTree {
  configVersion: number;
  nodes: AttributeNode[];
  optionLinks: unknown;
}

export interface AttributeOptionInput {
  documentId: string;
  code: string;
  name: string;
  description: string | null;
  iconFileId: string | null;
  assetFileIds: string[];
  metadata: unknown;
  status: CatalogStatus;
  sortOrder: number;
}

export interface AttributeNodeInput {
  documentId?: string;
  clientKey?: string;
  code: string;
  name: string;
  description: string | null;
  iconFileId: string | null;
  assetFileIds: string[];
  selectionMode: SelectionMode;
  requiredOnCustomOrder: boolean;
  matchingBehavior: MatchingBehavior;
  minSelections?: number | null;
  maxSelections?: number | null;
  metadata?: unknown;
  status: CatalogStatus;
  sortOrder: number;
  moveToRoot?: boolean;
  serviceTypeIds: string[];
  options: AttributeOptionInput[];
  children: AttributeNodeInput[];
}

export interface AttributeTreeBatch {
  expectedVersion: number;
  nodes: AttributeNodeInput[];
  optionLinks: unknown;
}

export interface StoredFile {
  documentId: string;
  url?: string;
}

export interface CatalogServiceType {
  documentId: string;
  code: string;
  name: string;
  intro: string | null;
  sortOrder?: number;
  status: CatalogStatus;
  games?: { documentId: string; name: string }[];
  attributes?: { documentId: string; name: string }[];
  gameIds?: string[];
  attributeIds?: string[];
  packageCount?: number;
}

export interface ServiceTypeInput {
  attributeIds: string[];
  code: string;
  gameIds: string[];
  intro: string | null;
  name: string;
  sortOrder: number;
}

export interface GameListQuery {
  keyword?: string;
  status?: CatalogStatus;
  page: number;
  pageSize: number;
}

export interface ServiceTypeListQuery {
  gameId?: string;
  keyword?: string;
  status?: CatalogStatus;
  page: number;
  pageSize: number;
}

export interface CatalogRef {
  documentId: string;
  name: string;
  status?: CatalogStatus;
}

export interface CatalogPackage {
  documentId: string;
  packageCode: string;
  name: string;
  summary: string | null;
  coverUrl?: string | null;
  status: CatalogStatus;
  configVersion: number;
  priceMinor: string;
  estimatedDurationMinutes: number;
  costDeductionRateBps: number;
  allowDesignatedServiceProvider: boolean;
  sortOrder: number;
  completedOrderCount: number;
  defaultServiceProviderSettlementMinor: string;
  serviceContent: string;
  deliveryStandard: string;
  restrictionNote: string | null;
  ownerPreparation: string | null;
  games?: CatalogRef[];
  attributes?: CatalogRef[];
  serviceTypes?: CatalogRef[];
  gameIds?: string[];
  attributeIds?: string[];
  serviceTypeIds?: string[];
}

export interface PackageInput {
  allowDesignatedServiceProvider: boolean;
  costDeductionRateBps: number;
  deliveryStandard: string;
  estimatedDurationMinutes: number;
  name: string;
  packageCode: string;
  priceMinor: string;
  serviceContent: string;
  attributeIds: string[];
  gameIds: string[];
  serviceTypeIds: string[];
  sortOrder: number;
  coverFileId?: string;
  ownerPreparation: string | null;
  restrictionNote: string | null;
  summary: string | null;
  expectedConfigVersion?: number;
}

export type PackageFieldType = 'TEXT' | 'PASSWORD' | 'SINGLE_SELECT' | 'IMAGE';

export interface PackageFieldOption {
  value: string;
  label: string;
}

export interface PackageField {
  documentId?: string;
  fieldKey: string;
  label: string;
  fieldType: PackageFieldType;
  required: boolean;
  sensitive: boolean;
  placeholder: string | null;
  helpText: string | null;
  options: PackageFieldOption[];
  validationRules: Record<string, unknown>;
  sortOrder: number;
  status: CatalogStatus;
}

export interface PackageFieldInput {
  fieldKey: string;
  label: string;
  fieldType: PackageFieldType;
  required: boolean;
  sensitive: boolean;
  placeholder: string | null;
  helpText: string | null;
  options: PackageFieldOption[];
  validationRules: Record<string, unknown>;
  sortOrder: number;
}

export interface PackageListQuery {
  keyword?: string;
  serviceTypeId?: string;
  status?: CatalogStatus;
  page: number;
  pageSize: number;
}

export const catalogKeys = {
  games: ['catalog-games'] as const,
  game: (gameId: string) => ['catalog-game', gameId] as const,
  trees: ['catalog-game-attribute-tree'] as const,
  tree: (gameId: string) => ['catalog-game-attribute-tree', gameId] as const,
  serviceTypes: ['catalog-service-types'] as const,
  packages: ['catalog-packages'] as const,
  packageOverview: ['catalog-package-overview'] as const,
  packageFields: (packageId: string) => ['catalog-package-fields', packageId] as const,
};

const segment = encodeURIComponent;

async function list<T>(path: string, operationId: string, query: object, signal?: AbortSignal) {
  const envelope = await adminRequest<PagedEnvelope<T>>(path, {
    encryption: 'auto',
    operationId,
    query: query as Record<string, string | number | undefined>,
    signal,
  });
  return normalizePagedResult(envelope);
}

async function command<T>(method: string, path: string, operationId: string, body?: unknown): Promise<T> {
  const envelope = await adminRequest<ApiEnvelope<T>>(path, {
    method,
    encryption: 'auto',
    operationId,
    body,
    idempotencyKey: newIdempotencyKey(),
  });
  return envelope?.data;
}

const gamePath = (gameId: string) => `/esports/v1/games/${segment(gameId)}`;

export const catalogGames = {
  list(query: GameListQuery, signal?: AbortSignal): Promise<PagedResult<CatalogGame>> {
    return list<CatalogGame>('/esports/v1/games', operationIds.catalogGamesList, query, signal);
  },
  create(input: GameInput) {
    return command<CatalogGame>('POST', '/esports/v1/games', operationIds.catalogGamesCreate, input);
  },
  update(gameId: string, input: GameInput) {
    return command<CatalogGame>('PATCH', gamePath(gameId), operationIds.catalogGamesUpdate, input);
  },
  changeStatus(gameId: string, status: CatalogStatus, reason: string) {
    return command<CatalogGame>('POST', `${gamePath(gameId)}/status`, operationIds.catalogGamesUpdateStatus, {
      reason,
      status,
    });
  },
  remove(gameId: string, reason: string) {
    return command<unknown>('DELETE', gamePath(gameId), operationIds.catalogGamesDelete, { reason });
  },
  async tree(gameId: string, signal?: AbortSignal): Promise<AttributeTree> {
    const envelope = await adminRequest<ApiEnvelope<AttributeTree>>(`${gamePath(gameId)}/attribute-tree`, {
      encryption: 'auto',
      operationId: operationIds.catalogGameAttributeTreeGet,
      signal,
    });
    return envelope.data;
  },
  saveTree(gameId: string, batch: AttributeTreeBatch) {
    return command<AttributeTree>(
      'POST',
      `${gamePath(gameId)}/attribute-tree/batch`,
      operationIds.catalogGameAttributeTreeUpdate,
      batch,
    );
  },
  uploadImage(file: File) {
    const form = new FormData();
    form.append('purpose', 'GAME_ATTRIBUTE_ASSET');
    form.append('file', file, file.name);
    return command<StoredFile>(
      'POST',
      '/esports/v1/games/attribute-assets/images',
      operationIds.catalogGameAttributeUploadImage,
      form,
    );
  },
  removeAttribute(gameId: string, attributeId: string, reason: string) {
    return command<unknown>(
      'DELETE',
      `${gamePath(gameId)}/attributes/${segment(attributeId)}`,
      operationIds.catalogGameAttributeDelete,
      { reason },
    );
  },
};

export const CATALOG_GAME_NOT_FOUND = 'CATALOG_GAME_NOT_FOUND';

/** The game with this id, reading the list 100 at a time until its last page. */
export async function findCatalogGame(gameId: string, signal?: AbortSignal): Promise<CatalogGame> {
  for (let page = 1; ; page += 1) {
    const result = await catalogGames.list({ page, pageSize: 100 }, signal);
    const found = result.items.find((game) => game.documentId === gameId);
    if (found) return found;
    if (page >= result.pageCount) break;
  }
  throw new ApiError({
    status: 404,
    code: CATALOG_GAME_NOT_FOUND,
    message: '游戏商品不存在或已不可访问',
  });
}

const typePath = (id: string) => `/esports/v1/service-types/${segment(id)}`;
const packagePath = (id: string) => `/esports/v1/packages/${segment(id)}`;
const fieldPath = (id: string) => `/esports/v1/package-fields/${segment(id)}`;

export const catalogPackages = {
  listServiceTypes(
    query: ServiceTypeListQuery,
    signal?: AbortSignal,
  ): Promise<PagedResult<CatalogServiceType>> {
    return list<CatalogServiceType>(
      '/esports/v1/service-types',
      operationIds.catalogServiceTypesList,
      query,
      signal,
    );
  },
  createServiceType(input: ServiceTypeInput) {
    return command<CatalogServiceType>(
      'POST',
      '/esports/v1/service-types',
      operationIds.catalogServiceTypesCreate,
      input,
    );
  },
  updateServiceType(id: string, input: ServiceTypeInput) {
    return command<CatalogServiceType>('PATCH', typePath(id), operationIds.catalogServiceTypesUpdate, input);
  },
  changeServiceTypeStatus(id: string, status: CatalogStatus, reason: string) {
    return command<CatalogServiceType>(
      'POST',
      `${typePath(id)}/status`,
      operationIds.catalogServiceTypesUpdateStatus,
      { reason, status },
    );
  },
  removeServiceType(id: string, reason: string) {
    return command<unknown>('DELETE', typePath(id), operationIds.catalogServiceTypesDelete, { reason });
  },
  list(query: PackageListQuery, signal?: AbortSignal): Promise<PagedResult<CatalogPackage>> {
    return list<CatalogPackage>('/esports/v1/packages', operationIds.catalogPackagesList, query, signal);
  },
  create(input: PackageInput) {
    return command<CatalogPackage>('POST', '/esports/v1/packages', operationIds.catalogPackagesCreate, input);
  },
  update(id: string, input: PackageInput) {
    return command<CatalogPackage>('PATCH', packagePath(id), operationIds.catalogPackagesUpdate, input);
  },
  changeStatus(id: string, status: CatalogStatus, reason: string) {
    return command<CatalogPackage>(
      'POST',
      `${packagePath(id)}/status`,
      operationIds.catalogPackagesUpdateStatus,
      {
        reason,
        status,
      },
    );
  },
  copy(id: string, newPackageCode: string, newName: string) {
    return command<CatalogPackage>('POST', `${packagePath(id)}/copy`, operationIds.catalogPackagesCopy, {
      newPackageCode,
      newName,
    });
  },
  remove(id: string, reason: string) {
    return command<unknown>('DELETE', packagePath(id), operationIds.catalogPackagesDelete, { reason });
  },
  async fields(id: string, signal?: AbortSignal): Promise<PackageField[]> {
    const envelope = await adminRequest<ApiEnvelope<PackageField[]>>(`${packagePath(id)}/fields`, {
      encryption: 'auto',
      operationId: operationIds.catalogPackageFieldsList,
      signal,
    });
    return envelope.data ?? [];
  },
  createField(id: string, input: PackageFieldInput) {
    return command<PackageField>(
      'POST',
      `${packagePath(id)}/fields`,
      operationIds.catalogPackageFieldsCreate,
      input,
    );
  },
  updateField(fieldId: string, input: PackageFieldInput) {
    return command<PackageField>('PATCH', fieldPath(fieldId), operationIds.catalogPackageFieldsUpdate, input);
  },
  changeFieldStatus(fieldId: string, status: CatalogStatus, reason: string) {
    return command<PackageField>(
      'POST',
      `${fieldPath(fieldId)}/status`,
      operationIds.catalogPackageFieldsUpdateStatus,
      {
        status,
        reason,
      },
    );
  },
  reorderFields(id: string, items: { fieldId: string; sortOrder: number }[]) {
    return command<PackageField[]>(
      'POST',
      `${packagePath(id)}/fields/reorder`,
      operationIds.catalogPackageFieldsReorder,
      {
        items,
      },
    );
  },
};
