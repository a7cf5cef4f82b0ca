// Shapes of the admin API's JSON envelope, as the server sends them.

export interface ApiListMeta {
  page?: number;
  pageSize?: number;
  pageCount?: number;
  total?: number;
  [member: string]: unknown;
}

export interface ApiEnvelope<T> {
  data: T;
  meta?: ApiListMeta;
  requestId?: string;
}

export interface ApiErrorDetail {
  code?: string;
  name?: string;
  message?: string;
  details?: unknown;
}

export interface ApiErrorBody {
  error: ApiErrorDetail;
  message?: string;
  requestId?: string;
}

export interface PagedResult<T> {
  items: T[];
  page: number;
  pageSize: number;
  pageCount: number;
  total: number;
  requestId: string;
}
