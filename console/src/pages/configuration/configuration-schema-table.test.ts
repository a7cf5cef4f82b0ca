// Generates ./configuration-schema-table.ts from the shared schema file and fails when the two
// differ. After changing api/configuration-schema.json run:
//   npx vitest run -u src/pages/configuration/configuration-schema-table.test.ts
import { format } from 'prettier';
import table from '../../../../api/configuration-schema.json';
import { configurationDomainSchemas } from './configuration-schema-table';

interface SharedField {
  key: string;
  label: string;
  rule: unknown;
  defaultValue: unknown;
  effect: string;
  consumers: string[];
}

async function renderTable(): Promise<string> {
  const domains = Object.fromEntries(
    table.domains.map((domain) => [
      domain.code,
      {
        code: domain.code,
        name: domain.name,
        description: domain.description,
        schemaVersion: domain.schemaVersion,
        fields: Object.fromEntries((domain.fields as SharedField[]).map(({ key, ...field }) => [key, field])),
      },
    ]),
  );
  const source = [
    '// Generated from api/configuration-schema.json by configuration-schema-table.test.ts; do not edit by hand.',
    "import type { ConfigurationDomainCode, ConfigurationDomainSchema } from './configuration-types';",
    '',
    `export const configurationDomainSchemas: Record<ConfigurationDomainCode, ConfigurationDomainSchema> = ${JSON.stringify(domains)};`,
    '',
  ].join('\n');
  return format(source, { parser: 'typescript', singleQuote: true, printWidth: 110, trailingComma: 'all' });
}

describe('configuration schema table', () => {
  it('is what the shared file holds', async () => {
    await expect(await renderTable()).toMatchFileSnapshot('./configuration-schema-table.ts');
    expect(Object.keys(configurationDomainSchemas)).toEqual(table.domains.map((domain) => domain.code));
  });
});
