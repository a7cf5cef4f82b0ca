// The navigation state by which the desktop's "查找订单" task asks the orders page to put the
// focus into its search field, once.

export const DESKTOP_ORDER_SEARCH_INTENT = 'focus-order-search';
export const DESKTOP_ORDER_SEARCH_STATE_KEY = 'desktopOrderSearchIntent';
export const INVALID_DESKTOP_ORDER_SEARCH_REQUEST = '桌面订单搜索请求标识无效';

const REQUEST_ID = /^[A-Za-z0-9:._-]{1,128}$/;

export interface DesktopOrderSearchIntent {
  intent: typeof DESKTOP_ORDER_SEARCH_INTENT;
  requestId: string;
}

export function buildDesktopOrderSearchState(requestId: string): {
  [DESKTOP_ORDER_SEARCH_STATE_KEY]: DesktopOrderSearchIntent;
} {
  if (!REQUEST_ID.test(requestId)) throw new Error(INVALID_DESKTOP_ORDER_SEARCH_REQUEST);
  return { [DESKTOP_ORDER_SEARCH_STATE_KEY]: { intent: DESKTOP_ORDER_SEARCH_INTENT, requestId } };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The intent held by a navigation state, or null unless both of its fields are valid. */
export function parseDesktopOrderSearchIntent(state: unknown): DesktopOrderSearchIntent | null {
  if (!isRecord(state)) return null;
  const intent = state[DESKTOP_ORDER_SEARCH_STATE_KEY];
  if (!isRecord(intent)) return null;
  if (intent.intent !== DESKTOP_ORDER_SEARCH_INTENT) return null;
  if (typeof intent.requestId !== 'string' || !REQUEST_ID.test(intent.requestId)) return null;
  return { intent: DESKTOP_ORDER_SEARCH_INTENT, requestId: intent.requestId };
}
