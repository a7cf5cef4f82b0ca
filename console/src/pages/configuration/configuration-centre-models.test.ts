import type { ConfigurationDomainRecord, ReadinessReport } from './configuration-api';
import {
  accessFigures,
  accessibleDomains,
  clampedPage,
  effectiveDomain,
  filterAccessible,
  filterDependencies,
  formatHistoryTime,
  noAccessFilters,
  readableDomains,
  readinessCounts,
  statusLines,
} from './configuration-centre-models';
import { configurationDomainSchemas } from './configuration-schema';
import type { ConfigurationDomainCode } from './configuration-types';

const item = (code: ConfigurationDomainCode, keys = 2): ConfigurationDomainRecord => ({
  domainCode: code,
  name: configurationDomainSchemas[code].name,
  description: configurationDomainSchemas[code].description,
  schemaVersion: 1,
  version: 1,
  settings: Object.fromEntries(Array.from({ length: keys }, (_, i) => [`k${i}`, i])),
  updatedAtBusiness: null,
  updatedByNameSnapshot: '',
});

describe('accessible domains', () => {
  const items = [
    item('INFRASTRUCTURE'),
    item('PAYMENT_SETTLEMENT'),
    item('CATALOG'),
    item('ORDER_FULFILLMENT'),
    item('SECURITY_ACCOUNT'),
  ];
  const manage = new Set([
    'configuration.catalog.manage',
    'configuration.payment-settlement.manage',
    'configuration.infrastructure.manage',
  ]);
  const domains = accessibleDomains(items, (code) => manage.has(code));

  it('sorts by navigation order and counts rights, coverage and keys', () => {
    expect(domains.map((d) => d.domainCode)).toEqual([
      'CATALOG',
      'ORDER_FULFILLMENT',
      'PAYMENT_SETTLEMENT',
      'SECURITY_ACCOUNT',
      'INFRASTRUCTURE',
    ]);
    expect(accessFigures(domains)).toEqual({
      coverage: '5 / 11',
      coveragePercent: 45,
      manageable: 3,
      readOnly: 2,
      keys: 10,
    });
  });

  it.each([
    [{ search: 'payment' }, ['PAYMENT_SETTLEMENT']],
    // By name, and the order domain by its description (订单支付).
    [{ search: ' 支付 ' }, ['ORDER_FULFILLMENT', 'PAYMENT_SETTLEMENT']],
    [{ permission: 'read' as const }, ['ORDER_FULFILLMENT', 'SECURITY_ACCOUNT']],
    [{ category: 'system-governance' as const, permission: 'manage' as const }, ['INFRASTRUCTURE']],
    [{ category: 'capital-growth' as const, permission: 'read' as const }, []],
  ])('filters %j', (filters, codes) => {
    expect(filterAccessible(domains, { ...noAccessFilters, ...filters }).map((d) => d.domainCode)).toEqual(
      codes,
    );
  });
});

describe('change history', () => {
  it('offers readable domains only and falls back to all when a domain is no longer readable', () => {
    const readable = readableDomains((code) => code === 'CATALOG' || code === 'INFRASTRUCTURE');
    expect(readable).toEqual(['INFRASTRUCTURE', 'CATALOG']);
    expect(effectiveDomain('CATALOG', readable)).toBe('CATALOG');
    expect(effectiveDomain('PAYMENT_SETTLEMENT', readable)).toBeNull();
  });

  it.each([
    [3, 2, 2],
    [3, 3, null],
    [1, 0, null],
    [5, 0, null],
  ])('on page %d a reply of %d pages moves to %j', (page, total, expected) => {
    expect(clampedPage(page, total)).toBe(expected);
  });

  it('writes times with seconds in a 24-hour clock, and a dash for none', () => {
    expect(formatHistoryTime('2026-01-05T16:07:09Z')).toBe('2026/01/06 00:07:09');
    expect(formatHistoryTime('not a time')).toBe('—');
    expect(formatHistoryTime(null)).toBe('—');
  });
});

describe('dependency readiness', () => {
  const all: ReadinessReport['dependencies'] = {
    database: { status: 'READY', configured: true },
    redis: { status: 'NOT_READY', configured: false },
    objectStorage: { status: 'READY', configured: true },
    clamav: { status: 'NOT_READY', configured: false },
    cors: { status: 'ENVIRONMENT_MANAGED', configured: true },
    firewall: { status: 'ENVIRONMENT_MANAGED' },
    officialDomain: { status: 'OPTIONAL', configured: false },
    https: { status: 'READY', configured: true },
    dns: { status: 'OPTIONAL', configured: false },
    sms: { status: 'CONFIG_ONLY', configured: true },
    tencentModeration: { status: 'DISABLED', configured: false },
    tencentCaptcha: { status: 'DISABLED', configured: false },
    tencentPush: { status: 'DISABLED', configured: false },
  };
  const report = (dependencies: ReadinessReport['dependencies']): ReadinessReport => ({
    checkedAt: null,
    overallReady: false,
    dependencies,
  });

  it('counts against the catalogue of 13', () => {
    expect(readinessCounts(report(all))).toEqual({
      total: 13,
      ready: 3,
      notReady: 2,
      managed: 3,
      health: 85,
      infrastructureReady: 2,
      // A network entry without `configured` counts as declared.
      networkDeclared: 3,
    });
  });

  it('shows nothing of a missing entry and still counts 13', () => {
    const { tencentPush: _missing, ...rest } = all;
    const groups = filterDependencies(report(rest), 'all');
    expect(groups.map((g) => g.entries.length)).toEqual([4, 5, 3]);
    expect(readinessCounts(report(rest)).total).toBe(13);
    expect(filterDependencies(report(rest), 'not-ready').map((g) => g.id)).toEqual(['infrastructure']);
    expect(filterDependencies(report({}), 'all')).toEqual([]);
  });

  it('words the environment line by `configured`', () => {
    expect(statusLines.ENVIRONMENT_MANAGED(true)).toBe('部署环境已声明生效。');
    expect(statusLines.ENVIRONMENT_MANAGED(undefined)).toBe('部署环境变量未声明。');
  });
});
