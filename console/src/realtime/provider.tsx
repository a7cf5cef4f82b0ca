// The admin window's one realtime hub: when the channel runs, what it is told about the
// window, and the hooks through which pages read it.
import {
  createContext,
  useContext,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { permissionsRefreshEvent, serverNow } from '@/api/client';
import { monotonicNow } from '@/api/server-clock';
import { currentWindowLabel, MAIN_WINDOW_LABEL } from '@/app/window-label';
import { reportError } from '@/messages/report-error';
import {
  getPermissionState,
  loadPermissions,
  permissionSetHas,
  usePermissions,
} from '@/permissions/permission-store';
import { getCurrentUser, subscribeSession } from '@/session/session-store';
import { createQueryCacheRealtimeHandler } from './cache-handler';
import type {
  RealtimeEnvironment,
  RealtimeSocket,
  ReconcileDetail,
  ReconcileReason,
  TelemetryRecord,
} from './client';
import { channelMode, fetchCommunicationCapabilities } from './communication-calls';
import {
  RealtimeHub,
  type EventTypeFilter,
  type RealtimeEventListener,
  type RealtimeHubOptions,
} from './hub';
import { issueRealtimeTicket, type RealtimeEnvelope, type RealtimeEventType } from './protocol';
import { realtimeQueryKeys } from './query-keys';
import type { RealtimeConnectionSnapshot, RealtimeSnapshot } from './store';

export const COMMUNICATION_READ = 'communication-center.read';
export const NOTIFICATION_READ = 'notification-center.read';
export const NOTIFICATION_PUBLISH = 'notification-center.publish';

export const CAPABILITIES_POLL_MS = 60_000;
export const CAPABILITIES_DISABLED_POLL_MS = 30_000;
const FOREGROUND_GUARD_MS = 500;
const PERMISSION_RELOAD_MS = 60_000;
const LOG_THROTTLE_MS = 30_000;

export interface AdminRealtimeFacade {
  getSnapshot(): RealtimeSnapshot;
  getConnectionSnapshot(): RealtimeConnectionSnapshot;
  subscribe(listener: () => void): () => void;
  subscribeEvent(filter: EventTypeFilter, listener: RealtimeEventListener): () => void;
  onReconcile(reconciler: (reason: ReconcileReason, detail?: ReconcileDetail) => unknown): () => void;
  retry(): void;
}

const RealtimeContext = createContext<AdminRealtimeFacade | null>(null);

function throttledLogger(clock: () => number) {
  const last = new Map<string, number>();
  return (key: string, log: () => void) => {
    const now = clock();
    const previous = last.get(key);
    if (previous !== undefined && now - previous < LOG_THROTTLE_MS) return;
    last.set(key, now);
    log();
  };
}

/** Whether the permission set, read at the moment an event arrives, lets the window see it. */
export function authorizeRealtimeEvent(
  eventType: RealtimeEventType,
  permissions: ReadonlySet<string>,
): boolean {
  if (eventType === 'admin.permissions.changed') return true;
  if (!permissionSetHas(permissions, COMMUNICATION_READ)) return false;
  if (eventType === 'notification.created') return permissionSetHas(permissions, NOTIFICATION_READ);
  if (
    eventType === 'notification.announcement.published' ||
    eventType === 'notification.announcement.cancelled'
  )
    return (
      permissionSetHas(permissions, NOTIFICATION_READ) || permissionSetHas(permissions, NOTIFICATION_PUBLISH)
    );
  return true;
}

export function browserRealtimeEnvironment(): RealtimeEnvironment {
  return {
    issueTicket: (signal) => issueRealtimeTicket(signal),
    socketFactory: (url) => new WebSocket(url) as unknown as RealtimeSocket,
    allowInsecureWebSocket: () => false,
    setTimer: (callback, ms) => window.setTimeout(callback, ms),
    clearTimer: (handle) => window.clearTimeout(handle as number),
    monotonicClock: monotonicNow,
    wallClock: serverNow,
    random: Math.random,
  };
}

export function createAdminRealtimeHub(env: RealtimeEnvironment = browserRealtimeEnvironment()): RealtimeHub {
  const throttle = throttledLogger(env.monotonicClock);
  const options: RealtimeHubOptions = {
    ...env,
    authorizeEvent: (eventType) => authorizeRealtimeEvent(eventType, getPermissionState().permissions),
    onAccessRevoked: () => loadPermissions(true),
    reportHandlerError: (scope, error, context) => {
      const detail = context.handlerId ?? context.reason ?? context.eventType ?? 'unknown';
      throttle(`${scope}:${String(detail)}`, () => reportError(`realtime-${scope}`, error, context));
    },
    reportTelemetry: (record: TelemetryRecord) => {
      env.reportTelemetry?.(record);
      if (record.event !== 'access_blocked' && record.event !== 'ticket_or_connect_failed') return;
      const error = new Error(record.event);
      error.name = record.event;
      throttle(`telemetry:${record.event}`, () => reportError('realtime-telemetry', error, { ...record }));
    },
  };
  return new RealtimeHub(options);
}

export interface AdminRealtimeProviderProps {
  children?: ReactNode;
  /** Tests hand in a hub on a fake environment. */
  hub?: RealtimeHub;
  /** Tests name the window; by default it is read from the shell. */
  windowLabel?: string | null;
}

export function AdminRealtimeProvider({ children, hub: givenHub, windowLabel }: AdminRealtimeProviderProps) {
  const [hub] = useState(() => givenHub ?? createAdminRealtimeHub());
  const [isMain] = useState(
    () => (windowLabel === undefined ? currentWindowLabel() : windowLabel) === MAIN_WINDOW_LABEL,
  );
  const [facade] = useState<AdminRealtimeFacade>(() =>
    Object.freeze({
      getSnapshot: hub.getSnapshot,
      getConnectionSnapshot: hub.getConnectionSnapshot,
      subscribe: hub.subscribe,
      subscribeEvent: hub.subscribeEvent,
      onReconcile: hub.onReconcile,
      retry: hub.retry,
    }),
  );
  const queryClient = useQueryClient();
  const permissions = usePermissions();
  const user = useSyncExternalStore(subscribeSession, getCurrentUser);
  const connection = useSyncExternalStore(hub.subscribe, hub.getConnectionSnapshot);

  const counted = permissions.status === 'ready' || permissions.status === 'loading';
  const communication = counted && permissions.has(COMMUNICATION_READ);
  const inbox = counted && permissions.has(NOTIFICATION_READ);
  const announcements = counted && (inbox || permissions.has(NOTIFICATION_PUBLISH));
  const userId = user ? String(user.id) : null;

  useEffect(() => {
    hub.setNotificationPermissions({ announcements, inbox });
  }, [hub, announcements, inbox]);

  const capabilities = useQuery({
    queryKey: realtimeQueryKeys.capabilities,
    queryFn: ({ signal }) => fetchCommunicationCapabilities(signal),
    enabled: isMain && userId !== null && communication,
    // Either side saying "DISABLED" polls faster, so a mode the channel learnt from a frame or
    // a ticket refusal is checked again soon.
    refetchInterval: (query) =>
      query.state.data?.mode === 'DISABLED' || hub.getConnectionSnapshot().status === 'DISABLED'
        ? CAPABILITIES_DISABLED_POLL_MS
        : CAPABILITIES_POLL_MS,
    meta: { suppressGlobalError: true },
  });
  const mode = capabilities.data?.mode;
  const modeFetchedAt = capabilities.dataUpdatedAt;

  // The interval above is read when a fetch ends; a status change has to restart it.
  const disabledNow = connection.status === 'DISABLED';
  const lastDisabled = useRef(disabledNow);
  useEffect(() => {
    if (lastDisabled.current === disabledNow) return;
    lastDisabled.current = disabledNow;
    if (disabledNow && isMain && userId !== null && communication)
      void queryClient.refetchQueries({ queryKey: realtimeQueryKeys.capabilities, exact: true });
  }, [disabledNow, isMain, userId, communication, queryClient]);

  useEffect(() => {
    const handler = createQueryCacheRealtimeHandler(queryClient);
    const unregister = hub.registerHandler(handler);
    const stopReconciling = hub.onReconcile(handler.reconcile);
    const stopListening = hub.subscribeEvent('admin.permissions.changed', () => loadPermissions(true));
    return () => {
      unregister();
      stopReconciling();
      stopListening();
      handler.dispose();
    };
  }, [hub, queryClient]);

  // The mode is applied after every fetch, not only when it changes: the channel may have
  // switched itself off from a frame while the capabilities still said "ACTIVE".
  useEffect(() => {
    if (!isMain || userId === null || !communication || mode === undefined) {
      hub.setSession(null);
      return;
    }
    hub.setMode(channelMode(mode));
    hub.setSession(`ADMIN:${userId}`);
  }, [hub, isMain, userId, communication, mode, modeFetchedAt]);

  useEffect(() => () => hub.setSession(null), [hub]);

  const signedIn = userId !== null;
  const latest = useRef({ signedIn, communication });
  useEffect(() => {
    latest.current = { signedIn, communication };
  }, [signedIn, communication]);

  useEffect(() => {
    if (!isMain) return;
    let lastForeground = -Infinity;
    const reload = () => {
      if (latest.current.signedIn) loadPermissions(true).catch(() => undefined);
    };
    const foreground = () => {
      if (document.visibilityState !== 'visible') return;
      const now = monotonicNow();
      if (now - lastForeground < FOREGROUND_GUARD_MS) return;
      lastForeground = now;
      reload();
      hub.foreground();
      if (latest.current.signedIn && latest.current.communication)
        void queryClient.refetchQueries({ queryKey: realtimeQueryKeys.capabilities, exact: true });
    };
    const online = () => {
      hub.setOnline(true);
      foreground();
    };
    const offline = () => hub.setOnline(false);
    hub.setOnline(typeof navigator === 'undefined' ? true : navigator.onLine);
    window.addEventListener('online', online);
    window.addEventListener('offline', offline);
    window.addEventListener('focus', foreground);
    window.addEventListener(permissionsRefreshEvent, reload);
    document.addEventListener('visibilitychange', foreground);
    const timer = window.setInterval(() => {
      if (document.visibilityState === 'visible') reload();
    }, PERMISSION_RELOAD_MS);
    return () => {
      window.removeEventListener('online', online);
      window.removeEventListener('offline', offline);
      window.removeEventListener('focus', foreground);
      window.removeEventListener(permissionsRefreshEvent, reload);
      document.removeEventListener('visibilitychange', foreground);
      window.clearInterval(timer);
    };
  }, [hub, isMain, queryClient]);

  return <RealtimeContext value={facade}>{children}</RealtimeContext>;
}

export function useAdminRealtime(): AdminRealtimeFacade {
  const facade = useContext(RealtimeContext);
  if (!facade) throw new Error('useAdminRealtime 必须在 AdminRealtimeProvider 内使用');
  return facade;
}

export function useRealtimeConnection(): RealtimeConnectionSnapshot {
  const facade = useAdminRealtime();
  return useSyncExternalStore(facade.subscribe, facade.getConnectionSnapshot);
}

export function useRealtimeEvents(
  filter: EventTypeFilter,
  listener: (event: RealtimeEnvelope) => unknown,
): void {
  const facade = useAdminRealtime();
  const latest = useRef(listener);
  useEffect(() => {
    latest.current = listener;
  });
  const key = filter === null || filter === undefined ? '*' : [filter].flat().toSorted().join('|');
  useEffect(() => {
    const types = key === '*' ? null : (key.split('|') as RealtimeEventType[]);
    return facade.subscribeEvent(types, (event) => latest.current(event));
  }, [facade, key]);
}

export function useRealtimeReconcile(
  listener: (reason: ReconcileReason, detail?: ReconcileDetail) => unknown,
): void {
  const facade = useAdminRealtime();
  const latest = useRef(listener);
  useEffect(() => {
    latest.current = listener;
  });
  useEffect(() => facade.onReconcile((reason, detail) => latest.current(reason, detail)), [facade]);
}
