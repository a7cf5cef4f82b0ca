// What the realtime server benchmark takes from the console: its request pipeline (sign-in and
// tickets travel encrypted, as the console sends them) and its frame check.
export { adminRequest, newIdempotencyKey } from '@/api/client';
export { operationIds } from '@/api/operations';
export { setAdminApiBaseUrlForTesting } from '@/api/origin';
export { createMemorySessionPort, installSessionPort } from '@/api/session-port';
export { setAdminTransport } from '@/api/transport';
export { issueRealtimeTicket, parseRealtimeFrame, validateRealtimeTicket } from '@/realtime/protocol';
