// Generates ./operations.ts from the shared operation table and fails when the two differ.
// After changing api/operations.json run: npx vitest run -u src/api/operations.test.ts
import table from '../../../api/operations.json';
import { operationIds, operationPermissions } from './operations';

interface OperationRow {
  name: string;
  id: string;
  group: string;
  permissions?: string[];
}

// One member per operation, under its group's comment.
function renderGroupedMembers(
  rows: readonly OperationRow[],
  member: (row: OperationRow) => string,
): string[] {
  const lines: string[] = [];
  let group: string | undefined;
  for (const row of rows) {
    if (row.group !== group) {
      group = row.group;
      lines.push(`  // ${group}`);
    }
    lines.push(member(row));
  }
  return lines;
}

// Each member is wrapped the way the formatter wraps it, so formatting leaves the file alone.
function idMember(row: OperationRow): string {
  const line = `  ${row.name}: '${row.id}',`;
  return line.length > 110 ? `  ${row.name}:\n    '${row.id}',` : line;
}

function permissionsMember(row: OperationRow): string {
  const codes = (row.permissions ?? []).map((code) => `'${code}'`);
  const line = `  ${row.name}: [${codes.join(', ')}],`;
  return line.length > 110
    ? [`  ${row.name}: [`, ...codes.map((code) => `    ${code},`), '  ],'].join('\n')
    : line;
}

function renderOperationsModule(rows: readonly OperationRow[]): string {
  return [
    '// Generated from api/operations.json by operations.test.ts; do not edit by hand.',
    "// Operation names of the console mapped to the server's operation ids.",
    '',
    'export const operationIds = {',
    ...renderGroupedMembers(rows, idMember),
    '} as const;',
    '',
    'export type OperationName = keyof typeof operationIds;',
    'export type OperationId = (typeof operationIds)[OperationName];',
    '',
    '// The permission codes the server asks of each operation: any one of them grants the call.',
    '// Empty: every signed-in operator (and, for the sign-in calls, anyone).',
    'export const operationPermissions: { readonly [Name in OperationName]: readonly string[] } = {',
    ...renderGroupedMembers(rows, permissionsMember),
    '};',
    '',
  ].join('\n');
}

const rows: OperationRow[] = table.operations;

describe('operation table', () => {
  it('names 237 operations once each, with distinct ids the generated module can hold', () => {
    const names = new Set(rows.map((row) => row.name));
    const ids = new Set(rows.map((row) => row.id));
    expect(names.size).toBe(237);
    expect(ids.size).toBe(237);
    for (const row of rows) {
      expect(row.name).toMatch(/^[A-Za-z_$][\w$]*$/);
      expect(row.id).toMatch(/^[a-z][A-Za-z0-9_]*$/);
      expect(row.group.trim()).not.toBe('');
    }
  });

  it('is what the console module holds', async () => {
    await expect(renderOperationsModule(rows)).toMatchFileSnapshot('./operations.ts');
    expect(Object.entries(operationIds)).toEqual(rows.map((row) => [row.name, row.id]));
    expect(Object.entries(operationPermissions)).toEqual(
      rows.map((row) => [row.name, row.permissions ?? []]),
    );
  });

  it('keeps the ids the pipeline depends on', () => {
    expect(operationIds.accessToken).toBe('admin_post_admin_access_token');
    expect(operationIds.apiEncryptionPatchPolicy).toBe('api_encryption_admin_patch_policy');
    expect(operationIds.strapiHealth).toBe('strapi_get_health');
  });
});
