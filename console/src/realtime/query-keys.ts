// The cache keys the realtime layer reads, patches and invalidates; shared with the
// communication and notification centres.
export const realtimeQueryKeys = {
  communication: ['communication'] as const,
  capabilities: ['communication', 'capabilities'] as const,
  queueSummary: ['communication', 'queue-summary'] as const,
  conversations: ['communication', 'conversations'] as const,
  conversation: (id: string) => ['communication', 'conversation', id] as const,
  messages: (id: string) => ['communication', 'messages', id] as const,
  notifications: ['notifications'] as const,
  notificationSummary: ['notifications', 'global-summary'] as const,
  notificationRecent: ['notifications', 'header-dropdown-recent'] as const,
  announcements: ['announcements'] as const,
};
