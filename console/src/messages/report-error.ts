// The console's one logging function: an error-level entry tagged with the product and a scope.
export function reportError(scope: string, error: unknown, context?: Record<string, unknown>): void {
  console.error(`[QUVO Admin][${scope}]`, error, context ?? {});
}
