// The shapes of the configuration schema table and of the values its fields hold.

export const configurationDomainCodes = [
  'INFRASTRUCTURE',
  'CONTENT_RISK',
  'CATALOG',
  'SECURITY_ACCOUNT',
  'REFERRAL_MARKETING',
  'PAYMENT_SETTLEMENT',
  'FILE_NOTIFICATION',
  'ORDER_FULFILLMENT',
  'SERVICE_PROVIDER_REVIEW',
  'OPERATIONS_GOVERNANCE',
  'COMMUNICATION_SUPPORT',
] as const;

export type ConfigurationDomainCode = (typeof configurationDomainCodes)[number];

export type ConfigurationEffect = 'RUNTIME' | 'FIXED' | 'CONFIG_ONLY' | 'READINESS_ONLY' | 'CONTROL_ONLY';

/** A stored value: JSON of the rule's form. */
export type ConfigurationValue =
  null | boolean | number | string | ConfigurationValue[] | { [key: string]: ConfigurationValue };

export type ConfigurationSettings = Record<string, ConfigurationValue>;

export type ConfigurationFieldRule =
  | { type: 'boolean' }
  | { type: 'integer'; min: number; max: number }
  | { type: 'decimal'; min: number; max: number; precision: number }
  | { type: 'money'; min: string; max?: string }
  | { type: 'enum'; values: string[]; dictionaryCode?: string }
  | {
      type: 'string';
      min: number;
      max: number;
      nullable: boolean;
      pattern?: { source: string };
    }
  | {
      type: 'integer-array';
      minItems: number;
      maxItems: number;
      itemMin: number;
      itemMax: number;
      unique: boolean;
    }
  | { type: 'string-array'; max: number; values?: string[]; dictionaryCode?: string }
  | {
      type: 'object-array';
      minItems: number;
      maxItems: number;
      uniqueBy: string;
      fields: Record<string, ConfigurationFieldRule>;
    };

export interface ConfigurationFieldSchema {
  label: string;
  defaultValue: ConfigurationValue;
  rule: ConfigurationFieldRule;
  effect: ConfigurationEffect;
  consumers: string[];
}

export interface ConfigurationDomainSchema {
  code: ConfigurationDomainCode;
  name: string;
  description: string;
  schemaVersion: number;
  fields: Record<string, ConfigurationFieldSchema>;
}
