// Reads status and code from an API error without tying callers to one copy of its class.
export interface ApiErrorFields {
  status: number;
  code: string;
}

export function apiErrorFields(error: unknown): ApiErrorFields | null {
  if (!(error instanceof Error) || error.name !== 'ApiError') return null;
  const { status, code } = error as Error & { status?: unknown; code?: unknown };
  if (typeof status !== 'number') return null;
  return { status, code: typeof code === 'string' ? code : '' };
}

export function isAbortError(error: unknown): boolean {
  return apiErrorFields(error)?.code === 'REQUEST_ABORTED';
}
