// The release host and account: settings of the build, shared by the update manifest's
// endpoint and the pinned WebView2 runtime's download address.

// Returns the checked settings, or calls `fail` with the reason.
export function checkReleaseSettings(host, account, fail) {
  if (typeof host !== 'string' || host === '') fail('release host must be a non-empty string');
  if (typeof account !== 'string' || account === '') fail('release account must be a non-empty string');
  if (!/^[A-Za-z0-9.-]+(:[0-9]{1,5})?$/.test(host)) fail(`release host "${host}" is not a host name`);
  if (!/^[A-Za-z0-9_.-]+$/.test(account)) fail(`release account "${account}" is not an account name`);
  return { host, account };
}
