// The platform attribute on the root element, which the window surfaces are styled by.
export type ConsolePlatform = 'windows' | 'macos' | 'linux' | 'unknown';

export function detectPlatform(userAgent: string): ConsolePlatform {
  const agent = userAgent.toLowerCase();
  if (agent.includes('windows')) return 'windows';
  if (agent.includes('macintosh') || agent.includes('mac os')) return 'macos';
  if (agent.includes('linux')) return 'linux';
  return 'unknown';
}

export function applyPlatformAttribute(root: HTMLElement = document.documentElement): ConsolePlatform {
  const platform = detectPlatform(navigator.userAgent);
  root.setAttribute('data-platform', platform);
  return platform;
}
