import cases from '../../../../api/configuration-parity-cases.json';
import {
  canonicalToUnitText,
  configurationChangeSet,
  configurationDomainSchemas,
  formatCanonicalValue,
  formatUnitRange,
  formatUnitValue,
  parseCanonicalInteger,
  parseUnitValue,
  selectDisplayUnit,
  toSafeNumber,
  unitHint,
  unitPresentationFor,
  validateConfigurationDomain,
  validateFieldRule,
  validateFieldValue,
} from './configuration-schema';
import { configurationPermissionCode, canReadConfigurationDomain } from './configuration-permissions';
import {
  configurationDomainCodes,
  type ConfigurationDomainCode,
  type ConfigurationSettings,
} from './configuration-types';

const presentation = (key: string, value?: unknown) => unitPresentationFor(key, value)!;
const defaults = (code: ConfigurationDomainCode): ConfigurationSettings =>
  Object.fromEntries(
    Object.entries(configurationDomainSchemas[code].fields).map(([key, field]) => [key, field.defaultValue]),
  );
const field = (code: ConfigurationDomainCode, key: string) => configurationDomainSchemas[code].fields[key]!;

describe('parseUnitValue', () => {
  it.each([
    ['1.5', 60, 2, false, { ok: true, value: '90' }],
    ['12.34', 100, 2, false, { ok: true, value: '1234' }],
    [' 2 ', 3600, 4, false, { ok: true, value: '7200' }],
    ['-0', 1, 0, true, { ok: true, value: '0' }],
    ['-1.5', 100, 2, true, { ok: true, value: '-150' }],
  ])('reads %j in a unit of %d', (text, scale, digits, negative, expected) => {
    expect(parseUnitValue(text, scale, { maxFractionDigits: digits, allowNegative: negative })).toEqual(
      expected,
    );
  });

  it.each([
    ['0.01', 60, 2, 'INEXACT_CONVERSION'],
    ['1.234', 100, 2, 'FRACTION_DIGITS_EXCEEDED'],
    ['1e3', 1, 2, 'INVALID_DECIMAL'],
    ['1,000', 1, 2, 'INVALID_DECIMAL'],
    ['05', 1, 2, 'INVALID_DECIMAL'],
    ['5.', 1, 2, 'INVALID_DECIMAL'],
    ['.5', 1, 2, 'INVALID_DECIMAL'],
    ['+5', 1, 2, 'INVALID_DECIMAL'],
    ['', 1, 2, 'EMPTY'],
    ['   ', 1, 2, 'EMPTY'],
    ['-5', 1, 2, 'NEGATIVE_NOT_ALLOWED'],
    ['-0', 1, 2, 'NEGATIVE_NOT_ALLOWED'],
  ])('refuses %j in a unit of %d', (text, scale, digits, code) => {
    expect(parseUnitValue(text, scale, { maxFractionDigits: digits })).toMatchObject({ ok: false, code });
  });

  it('names the limit and refuses bad options and non-text', () => {
    expect(parseUnitValue('1.234', 100, { maxFractionDigits: 2 })).toMatchObject({
      reason: '最多输入 2 位小数',
    });
    expect(parseUnitValue('1', 0, { maxFractionDigits: 2 })).toMatchObject({ code: 'INVALID_MULTIPLIER' });
    expect(parseUnitValue('1', '060', { maxFractionDigits: 2 })).toMatchObject({
      code: 'INVALID_MULTIPLIER',
    });
    expect(parseUnitValue('1', 1, { maxFractionDigits: 1001 })).toMatchObject({ code: 'INVALID_OPTIONS' });
    expect(parseUnitValue(5, 1, { maxFractionDigits: 2 })).toMatchObject({ reason: '请输入十进制文本' });
  });
});

describe('canonicalToUnitText', () => {
  it.each([
    [90, 60, 2, 0, '90 → 1.5', { ok: true, value: '1.5' }],
    ['1', 1024, 10, 0, 'a byte in KiB', { ok: true, value: '0.0009765625' }],
    ['1', 1073741824, 30, 0, 'a byte in GiB', { ok: true, value: '0.000000000931322574615478515625' }],
    ['12345', 100, 2, 2, 'cents', { ok: true, value: '123.45' }],
    ['100', 100, 2, 2, 'whole yuan', { ok: true, value: '1.00' }],
    ['0', 100, 2, 2, 'zero', { ok: true, value: '0.00' }],
    ['-150', 100, 2, 2, 'negative', { ok: true, value: '-1.50' }],
  ])('%j in a unit of %d (%s)', (value, scale, max, min, _name, expected) => {
    expect(
      canonicalToUnitText(value, scale, {
        maxFractionDigits: max,
        minimumFractionDigits: min,
        allowNegative: true,
      }),
    ).toEqual(expected);
  });

  it('refuses what it cannot write exactly, and malformed canonical text', () => {
    expect(canonicalToUnitText(100, 3600, { maxFractionDigits: 4 })).toMatchObject({
      code: 'NON_TERMINATING_DECIMAL',
    });
    expect(canonicalToUnitText('1', 1024, { maxFractionDigits: 2 })).toMatchObject({
      code: 'FRACTION_DIGITS_EXCEEDED',
      reason: '精确展示该值需要 10 位小数，超过允许的 2 位',
    });
    for (const text of ['1.5', '012', '1e3']) {
      expect(canonicalToUnitText(text, 1, { maxFractionDigits: 2 })).toMatchObject({
        code: 'INVALID_INTEGER',
      });
    }
    expect(canonicalToUnitText(1, 1, { maxFractionDigits: 1, minimumFractionDigits: 2 })).toMatchObject({
      code: 'INVALID_OPTIONS',
    });
    // Presentation reading is the tolerant one.
    expect(formatUnitValue(presentation('maxImageSizeBytes'), '01024')).toBe('1 KiB');
    expect(parseCanonicalInteger(2 ** 53)).toMatchObject({ code: 'UNSAFE_INTEGER' });
    expect(toSafeNumber('9007199254740992')).toMatchObject({ code: 'UNSAFE_INTEGER' });
    expect(toSafeNumber('900')).toEqual({ ok: true, value: 900 });
  });
});

describe('unit presentation', () => {
  it('comes from the key suffix alone', () => {
    expect(unitPresentationFor('weeklySettlementHour')).toBeUndefined();
    expect(presentation('ownerAcceptanceReminderMinutesBefore').canonicalUnit.key).toBe('minute');
    expect(presentation('maximumServiceDurationDays').displayUnits.map((u) => u.label)).toEqual([
      '天',
      '周',
      '年',
    ]);
    expect(presentation('orderArchiveYears').displayUnits.map((u) => u.label)).toEqual(['年']);
    expect(
      presentation('accessTokenTtlSeconds').displayUnits.map((u) => [
        u.label,
        u.canonicalScale,
        u.maximumFractionDigits,
      ]),
    ).toEqual([
      ['秒', 1, 0],
      ['分钟', 60, 2],
      ['小时', 3600, 4],
      ['天', 86400, 7],
      ['周', 604800, 7],
      ['年', 31536000, 7],
    ]);
    expect(presentation('maxImageSizeBytes').canonicalValueType).toBe('string');
    expect(presentation('firstOrderCommissionRateBps').canonicalValueType).toBe('number');
  });

  it.each([
    ['quoteExpiryMinutes', [120, 10], 'minute'],
    ['quoteExpiryMinutes', [120, 90], 'hour'],
    ['quoteExpiryMinutes', [0, 0], 'minute'],
    ['accessTokenTtlSeconds', 90, 'minute'],
    ['accessTokenTtlSeconds', 1000, 'second'],
    ['maxImageSizeBytes', '10485760', 'MiB'],
    ['maxImageSizeBytes', '1000', 'B'],
    ['readNotificationRetentionDays', 730, 'year'],
    ['quoteReminderMinutesBefore', 10079, 'minute'],
  ])('%s holding %j is shown in %s', (key, value, unit) => {
    expect(selectDisplayUnit(presentation(key), value).key).toBe(unit);
  });

  it.each([
    ['maxImageSizeBytes', '1536', '1.5 KiB'],
    ['maxImageSizeBytes', '1000', '1,000 字节'],
    ['minimumRechargeMinor', '-150', '-¥1.50'],
    ['minimumRechargeMinor', '12345', '¥123.45'],
    ['firstOrderCommissionRateBps', 1, '0.01%'],
    ['firstOrderCommissionRateBps', 12345, '123.45%'],
    ['accessTokenTtlSeconds', 90, '1.5 分钟'],
    ['orderArchiveYears', 1, '1 年'],
    ['maxImageSizeBytes', 'abc', undefined],
  ])('formats %s %j as %j', (key, value, text) => {
    expect(formatUnitValue(presentation(key), value)).toBe(text);
  });

  it.each([
    ['CATALOG', 'minimumPackagePriceMinor', '¥1.00 – ¥9,999,999,999.99'],
    ['PAYMENT_SETTLEMENT', 'withdrawalAutoApprovalThresholdMinor', '¥0.00 及以上'],
    ['PAYMENT_SETTLEMENT', 'minimumRechargeMinor', '¥0.01 及以上'],
    ['PAYMENT_SETTLEMENT', 'rechargeFeeRateBps', '0%'],
    ['REFERRAL_MARKETING', 'firstOrderCommissionRateBps', '0% – 100%'],
    ['CATALOG', 'maximumServiceDurationDays', '1 天 – 1 年'],
    ['SECURITY_ACCOUNT', 'accessTokenTtlSeconds', '5 分钟 – 1 小时'],
    ['FILE_NOTIFICATION', 'maxImageSizeBytes', '1 字节 – 10 MiB'],
    ['SERVICE_PROVIDER_REVIEW', 'levelProtectionDays', '0 天 – 1 年'],
    ['ORDER_FULFILLMENT', 'pendingPaymentReminderMinutesBefore', '1 分钟 – 119 分钟'],
    ['ORDER_FULFILLMENT', 'quoteReminderMinutesBefore', '1 分钟 – 10,079 分钟'],
  ] as const)('the range of %s.%s reads %j', (code, key, text) => {
    const rule = field(code, key).rule as { min: number | string; max?: number | string };
    expect(formatUnitRange(presentation(key), rule.min, rule.max)).toBe(text);
  });

  it('writes canonical values and hints', () => {
    expect(formatCanonicalValue(presentation('maxImageSizeBytes'), '1048576')).toBe('1,048,576 字节');
    expect(formatCanonicalValue(presentation('minimumRechargeMinor'), '10000')).toBe('10,000 人民币分');
    expect(unitHint(presentation('accessTokenTtlSeconds', 900))).toBe(
      '可使用秒、分钟、小时、天、周、年填写，推荐 分钟；1 年按 365 天精确换算；后台仍以秒存储。',
    );
    expect(unitHint(presentation('orderArchiveYears'))).toBe('可使用年填写，推荐 年；后台仍以年存储。');
    expect(unitHint(presentation('maxImageSizeBytes', '10485760'))).toBe(
      '推荐使用 MiB；后台以字节存储，1 KiB = 1,024 字节，1 MiB = 1,048,576 字节。',
    );
  });
});

describe('field rules', () => {
  it.each([
    ['FILE_NOTIFICATION', 'maxImageSizeBytes', 'abc', '请输入允许范围内的值：1 字节 – 10 MiB'],
    [
      'ORDER_FULFILLMENT',
      'ownerAcceptanceReminderMinutesBefore',
      [10, 10],
      '每项都必须在允许范围内：1 分钟 – 1 周，且不能重复',
    ],
    ['ORDER_FULFILLMENT', 'ownerAcceptanceReminderMinutesBefore', [1, 2, 3, 4, 5, 6], '必须配置 1-5 项'],
    ['SERVICE_PROVIDER_REVIEW', 'lowRatingAlertThreshold', 3.955, '请输入 1-5，最多 2 位小数'],
    ['SERVICE_PROVIDER_REVIEW', 'lowRatingAlertThreshold', 3.95, undefined],
    ['INFRASTRUCTURE', 'officialDomain', null, undefined],
    ['INFRASTRUCTURE', 'officialDomain', '', undefined],
    ['SECURITY_ACCOUNT', 'agreementVersion', '1.0', '文本格式不符合后端规则'],
    ['REFERRAL_MARKETING', 'weeklySettlementHour', 24, '请输入 0-23 的整数'],
    ['PAYMENT_SETTLEMENT', 'minimumRechargeMinor', '1.5', '请输入允许范围内的值：¥0.01 及以上'],
  ] as const)('%s.%s with %j', (code, key, value, message) => {
    expect(validateFieldValue(key, value, field(code, key).rule)).toBe(message);
  });

  it('checks rows in rule order and judges repetition on JSON text', () => {
    const rule = field('SERVICE_PROVIDER_REVIEW', 'growthEventRules').rule;
    const rows = structuredClone(field('SERVICE_PROVIDER_REVIEW', 'growthEventRules').defaultValue) as Array<
      Record<string, unknown>
    >;
    const repeated = structuredClone(rows);
    repeated[3]!.eventType = repeated[0]!.eventType;
    expect(validateFieldRule(repeated, rule)).toBe('eventType 不能重复');
    const emptied = structuredClone(rows);
    emptied[4]!.points = '';
    expect(validateFieldRule(emptied, rule)).toBe('第 5 行 points：请输入 -1000000-1000000 的整数');
    expect(
      validateFieldRule([5, '5'], {
        type: 'integer-array',
        minItems: 1,
        maxItems: 5,
        itemMin: 0,
        itemMax: 9,
        unique: true,
      }),
    ).toBe('每项必须是 0-9 的整数');
    expect(validateFieldRule(['5', 5], { type: 'string-array', max: 5 })).toBe('最多配置 5 个非空文本项');
    expect(validateFieldRule(['a', 'a'], { type: 'string-array', max: 5 })).toBe('不能包含重复值');
  });
});

describe('validateConfigurationDomain', () => {
  const withChanges = (code: ConfigurationDomainCode, changes: ConfigurationSettings) =>
    validateConfigurationDomain(code, { ...defaults(code), ...changes });

  it('passes every default and fails a missing key', () => {
    for (const code of configurationDomainCodes)
      expect(validateConfigurationDomain(code, defaults(code))).toEqual({});
    const { maximumServiceDurationDays: _dropped, ...partial } = defaults('CATALOG');
    expect(validateConfigurationDomain('CATALOG', partial)).toEqual({
      maximumServiceDurationDays: '请输入允许范围内的值：1 天 – 1 年',
    });
  });

  it('applies the cross-field rules on the whole settings', () => {
    expect(withChanges('ORDER_FULFILLMENT', { ownerAcceptanceReminderMinutesBefore: [1439, 10] })).toEqual(
      {},
    );
    expect(withChanges('ORDER_FULFILLMENT', { progressOverdueReminderMinutes: [5, 30, 30] })).toEqual({
      progressOverdueReminderMinutes: '提醒节点必须严格递增',
    });
    expect(
      withChanges('SECURITY_ACCOUNT', {
        ownerAccountPasswordRegistrationEnabled: false,
        ownerPhoneRegistrationEnabled: false,
      }),
    ).toEqual({
      ownerSelfRegistrationEnabled: '开启自助注册时，账号密码或手机号注册必须至少启用一种',
    });
  });

  // The server's PATCH runs the same file (configuration_api_test.cpp).
  it.each(cases.cases.map((c) => [c.name, c] as const))('agrees with the server: %s', (_name, c) => {
    const code = c.domain as ConfigurationDomainCode;
    expect(withChanges(code, c.changes as unknown as ConfigurationSettings)).toEqual(c.failures);
  });
});

describe('configurationChangeSet', () => {
  it('holds edited keys whose JSON text differs, sensitive to order', () => {
    const loaded = { a: [1, 2], b: { x: 1, y: 2 }, c: 'same', d: 'only loaded' };
    expect(configurationChangeSet(loaded, { a: [2, 1], b: { y: 2, x: 1 }, c: 'same' })).toEqual({
      a: [2, 1],
      b: { y: 2, x: 1 },
    });
    expect(configurationChangeSet(loaded, { a: [1, 2], c: 'same' })).toEqual({});
  });
});

describe('configuration permissions', () => {
  it('builds codes from the domain and reads with either code', () => {
    expect(configurationPermissionCode('SERVICE_PROVIDER_REVIEW', 'read')).toBe(
      'configuration.service-provider-review.read',
    );
    const has = (code: string) => code === 'configuration.catalog.manage';
    expect(canReadConfigurationDomain(has, 'CATALOG')).toBe(true);
    expect(canReadConfigurationDomain(has, 'INFRASTRUCTURE')).toBe(false);
  });
});
