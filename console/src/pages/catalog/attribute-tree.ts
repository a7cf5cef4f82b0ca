// The attribute-tree workbench without React: the node form and its checks, the save body
// (the whole loaded tree with one node spliced in), the tree filters and the counts.
import { parseDecimalInteger } from '@/lib/format';
import type {
  AttributeNode,
  AttributeNodeInput,
  AttributeOptionInput,
  AttributeTree,
  AttributeTreeBatch,
  CatalogStatus,
  MatchingBehavior,
  SelectionMode,
} from './catalog-api';

export interface NodeForm {
  name: string;
  code: string;
  description: string;
  iconFileId: string | null;
  assetFileIds: string[];
  selectionMode: SelectionMode;
  requiredOnCustomOrder: boolean;
  matchingBehavior: MatchingBehavior;
  status: CatalogStatus;
  sortOrder: string;
  serviceTypeIds: string[];
}

export type WorkbenchAction =
  | { kind: 'none' }
  | { kind: 'edit'; node: AttributeNode }
  | { kind: 'create-child'; parent: AttributeNode }
  | { kind: 'create-root' };

export const emptyNodeForm: NodeForm = {
  name: '',
  code: '',
  description: '',
  iconFileId: null,
  assetFileIds: [],
  selectionMode: 'GROUP',
  requiredOnCustomOrder: false,
  matchingBehavior: 'INFORMATIONAL',
  status: 'ENABLED',
  sortOrder: '0',
  serviceTypeIds: [],
};

export function nodeFormFromNode(node: AttributeNode): NodeForm {
  return {
    name: node.name,
    code: node.code,
    description: node.description ?? '',
    iconFileId: node.icon?.documentId ?? null,
    assetFileIds: (node.assets ?? []).map((asset) => asset.documentId),
    selectionMode: node.selectionMode,
    requiredOnCustomOrder: node.requiredOnCustomOrder,
    matchingBehavior: node.matchingBehavior,
    status: node.status,
    sortOrder: String(node.sortOrder),
    serviceTypeIds: (node.serviceTypes ?? []).map((type) => type.documentId),
  };
}

export function formForAction(action: WorkbenchAction): NodeForm {
  return action.kind === 'edit' ? nodeFormFromNode(action.node) : { ...emptyNodeForm };
}

export const ATTRIBUTE_CODE = /^[a-z][a-z0-9_-]{0,79}$/;

export type NodeFormErrors = Partial<Record<'name' | 'code' | 'sortOrder', string>>;

export function validateNodeForm(form: NodeForm): NodeFormErrors {
  const errors: NodeFormErrors = {};
  const name = form.name.trim();
  if (name === '') errors.name = '请填写属性名称';
  else if ([...name].length > 120) errors.name = '属性名称最多 120 个字符';
  const code = form.code.trim().toLowerCase();
  if (code === '') errors.code = '请填写属性编码';
  else if (!ATTRIBUTE_CODE.test(code))
    errors.code = '以小写字母开头，仅含小写字母、数字、下划线或中划线(最多80字符)';
  if (parseDecimalInteger(form.sortOrder) === undefined) errors.sortOrder = '排序值须为大于等于 0 的整数';
  return errors;
}

function ids(refs: readonly { documentId: string }[] | undefined): string[] {
  return (refs ?? []).map((ref) => ref.documentId);
}

function serializeOptions(node: AttributeNode): AttributeOptionInput[] {
  return (node.options ?? []).map((option) => ({
    documentId: option.documentId,
    code: option.code,
    name: option.name,
    description: option.description ?? null,
    iconFileId: option.icon?.documentId ?? null,
    assetFileIds: ids(option.assets),
    metadata: option.metadata ?? null,
    status: option.status,
    sortOrder: option.sortOrder,
  }));
}

/** A loaded node as it goes back to the server: roots with `moveToRoot` true, others false. */
export function serializeNode(node: AttributeNode, moveToRoot: boolean): AttributeNodeInput {
  return {
    documentId: node.documentId,
    code: node.code,
    name: node.name,
    description: node.description ?? null,
    iconFileId: node.icon?.documentId ?? null,
    assetFileIds: ids(node.assets),
    selectionMode: node.selectionMode,
    requiredOnCustomOrder: node.requiredOnCustomOrder,
    matchingBehavior: node.matchingBehavior,
    minSelections: node.minSelections ?? null,
    maxSelections: node.maxSelections ?? null,
    metadata: node.metadata ?? null,
    status: node.status,
    sortOrder: node.sortOrder,
    moveToRoot,
    serviceTypeIds: ids(node.serviceTypes),
    options: serializeOptions(node),
    children: (node.children ?? []).map((child) => serializeNode(child, false)),
  };
}

/**
 * The node the form describes. An edited node carries its current children and options, and
 * leaves out min/max selections and metadata, which the server then keeps.
 */
export function nodeInputFromForm(
  form: NodeForm,
  action: WorkbenchAction,
  newClientKey: () => string,
): AttributeNodeInput {
  const description = form.description.trim();
  const base = {
    code: form.code.trim().toLowerCase(),
    name: form.name.trim(),
    description: description === '' ? null : description,
    iconFileId: form.iconFileId,
    assetFileIds: [...form.assetFileIds],
    selectionMode: form.selectionMode,
    requiredOnCustomOrder: form.requiredOnCustomOrder,
    matchingBehavior: form.matchingBehavior,
    status: form.status,
    sortOrder: parseDecimalInteger(form.sortOrder) ?? 0,
    serviceTypeIds: [...form.serviceTypeIds],
  };
  if (action.kind === 'edit') {
    return {
      documentId: action.node.documentId,
      ...base,
      options: serializeOptions(action.node),
      children: (action.node.children ?? []).map((child) => serializeNode(child, false)),
    };
  }
  return { clientKey: newClientKey(), ...base, options: [], children: [] };
}

function splice(
  nodes: AttributeNodeInput[],
  apply: (node: AttributeNodeInput) => AttributeNodeInput | undefined,
): AttributeNodeInput[] {
  return nodes.map((node) => {
    const replaced = apply(node);
    if (replaced) return replaced;
    return { ...node, children: splice(node.children, apply) };
  });
}

/** The save body, or undefined without a tree or an action. */
export function buildSaveBody(
  tree: AttributeTree | undefined,
  action: WorkbenchAction,
  form: NodeForm,
  newClientKey: () => string = () => `attribute-${crypto.randomUUID()}`,
): AttributeTreeBatch | undefined {
  if (!tree || action.kind === 'none') return undefined;
  const input = nodeInputFromForm(form, action, newClientKey);
  let nodes = tree.nodes.map((node) => serializeNode(node, true));
  if (action.kind === 'edit') {
    nodes = splice(nodes, (node) =>
      node.documentId === action.node.documentId ? { ...input, moveToRoot: node.moveToRoot } : undefined,
    );
  } else if (action.kind === 'create-child') {
    nodes = splice(nodes, (node) =>
      node.documentId === action.parent.documentId
        ? { ...node, children: [...node.children, input] }
        : undefined,
    );
  } else {
    nodes = [...nodes, { ...input, moveToRoot: true }];
  }
  return { expectedVersion: tree.configVersion, nodes, optionLinks: tree.optionLinks };
}

export type TreeStatusFilter = 'ALL' | CatalogStatus;

function ownTextMatches(node: AttributeNode, needle: string): boolean {
  if (node.name.toLowerCase().includes(needle) || node.code.toLowerCase().includes(needle)) return true;
  return (node.serviceTypes ?? []).some(
    (type) => type.name.toLowerCase().includes(needle) || type.code.toLowerCase().includes(needle),
  );
}

/**
 * The ids of the nodes drawn: a node passes the status filter on its own status and the
 * search on its own texts or any descendant's; a node not drawn hides its subtree. One pass
 * over the tree, so a search stays cheap on large trees.
 */
export function visibleNodeIds(
  nodes: readonly AttributeNode[],
  search: string,
  status: TreeStatusFilter,
): Set<string> {
  const needle = search.trim().toLowerCase();
  // Nodes whose own texts or some descendant's match the search.
  const found = new Set<string>();
  const mark = (node: AttributeNode): boolean => {
    let hit = ownTextMatches(node, needle);
    for (const child of node.children ?? []) if (mark(child)) hit = true;
    if (hit) found.add(node.documentId);
    return hit;
  };
  if (needle) nodes.forEach(mark);
  const shown = new Set<string>();
  const walk = (list: readonly AttributeNode[]) => {
    for (const node of list) {
      if (status !== 'ALL' && node.status !== status) continue;
      if (needle && !found.has(node.documentId)) continue;
      shown.add(node.documentId);
      walk(node.children ?? []);
    }
  };
  walk(nodes);
  return shown;
}

/**
 * A row of the drawn tree: a node, its level (roots are 1), whether it shows its children, and
 * its place among the siblings drawn with it.
 */
export interface TreeRow {
  node: AttributeNode;
  depth: number;
  open: boolean;
  position: number;
  siblings: number;
}

/** The rows drawn, in pre-order: visible nodes whose ancestors are all expanded. */
export function treeRows(
  nodes: readonly AttributeNode[],
  visible: ReadonlySet<string>,
  expanded: ReadonlySet<string>,
): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (list: readonly AttributeNode[], depth: number) => {
    const shown = list.filter((node) => visible.has(node.documentId));
    shown.forEach((node, i) => {
      const open = expanded.has(node.documentId);
      rows.push({ node, depth, open, position: i + 1, siblings: shown.length });
      if (open) walk(node.children ?? [], depth + 1);
    });
  };
  walk(nodes, 1);
  return rows;
}

/** The number of descendants of every node, in one pass. */
export function descendantCounts(nodes: readonly AttributeNode[]): Map<string, number> {
  const counts = new Map<string, number>();
  const count = (node: AttributeNode): number => {
    let total = 0;
    for (const child of node.children ?? []) total += 1 + count(child);
    counts.set(node.documentId, total);
    return total;
  };
  nodes.forEach(count);
  return counts;
}

export function allNodes(nodes: readonly AttributeNode[]): AttributeNode[] {
  const out: AttributeNode[] = [];
  const walk = (list: readonly AttributeNode[]) => {
    for (const node of list) {
      out.push(node);
      walk(node.children ?? []);
    }
  };
  walk(nodes);
  return out;
}

/** Every node that has children: the expansion after each load. */
export function expandableIds(nodes: readonly AttributeNode[]): Set<string> {
  return new Set(
    allNodes(nodes)
      .filter((node) => (node.children ?? []).length > 0)
      .map((node) => node.documentId),
  );
}

/** The nodes from a root down to the node with this id; empty when it is not in the tree. */
export function pathTo(nodes: readonly AttributeNode[], id: string): AttributeNode[] {
  for (const node of nodes) {
    if (node.documentId === id) return [node];
    const below = pathTo(node.children ?? [], id);
    if (below.length > 0) return [node, ...below];
  }
  return [];
}

/** Uploaded asset ids after the existing ones, without repeats. */
export function appendAssets(existing: readonly string[], uploaded: readonly string[]): string[] {
  const out = [...existing];
  for (const id of uploaded) if (!out.includes(id)) out.push(id);
  return out;
}

/** The action with its node read again from the current tree, so a save after a reload
 * carries the node's current children and options. */
export function currentAction(action: WorkbenchAction, nodes: readonly AttributeNode[]): WorkbenchAction {
  if (action.kind === 'edit') {
    const node = pathTo(nodes, action.node.documentId).at(-1);
    return node ? { kind: 'edit', node } : action;
  }
  if (action.kind === 'create-child') {
    const parent = pathTo(nodes, action.parent.documentId).at(-1);
    return parent ? { kind: 'create-child', parent } : action;
  }
  return action;
}
