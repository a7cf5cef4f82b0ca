// The permission codes of a configuration domain.
import type { ConfigurationDomainCode } from './configuration-types';

export function configurationPermissionCode(
  code: ConfigurationDomainCode,
  action: 'read' | 'manage',
): string {
  return `configuration.${code.toLowerCase().replaceAll('_', '-')}.${action}`;
}

export function canReadConfigurationDomain(
  has: (code: string) => boolean,
  code: ConfigurationDomainCode,
): boolean {
  return has(configurationPermissionCode(code, 'read')) || has(configurationPermissionCode(code, 'manage'));
}
