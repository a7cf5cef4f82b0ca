// What the realtime console benchmark drives: the frame parser, the hub on a hand-driven
// socket and the query-cache handler, with the tests' frame builders.
export { parseRealtimeFrame } from '@/realtime/protocol';
export { RealtimeHub } from '@/realtime/hub';
export { createQueryCacheRealtimeHandler } from '@/realtime/cache-handler';
export { realtimeQueryKeys } from '@/realtime/query-keys';
export { FakeEnvironment } from '@/realtime/testing/fake-environment';
export { attachment, message, messageFrame } from '@/realtime/testing/frames';
