// The two communication-centre reads the header needs: the mode and the pending counts.
import { adminRequest } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import { isRecord } from '@/lib/guards';
import type { CommunicationMode } from './client';
import { REALTIME_BASE_PATH } from './protocol';

/** The server's mode; the channel itself knows only on and off (`channelMode`). */
export type CapabilitiesMode = CommunicationMode | 'READ_ONLY';

export interface CommunicationCapabilities {
  mode: CapabilitiesMode;
  [field: string]: unknown;
}

export interface QueueSummary {
  unassignedSupportCount?: number;
  myUnreadSupportCount?: number;
  myUnreadDirectCount?: number;
  [field: string]: unknown;
}

export async function fetchCommunicationCapabilities(
  signal?: AbortSignal,
): Promise<CommunicationCapabilities> {
  const envelope = await adminRequest<ApiEnvelope<unknown>>(`${REALTIME_BASE_PATH}/capabilities`, {
    encryption: 'auto',
    operationId: operationIds.communicationCapabilities,
    signal,
  });
  const data = isRecord(envelope.data) ? envelope.data : {};
  const mode: CapabilitiesMode =
    data.mode === 'DISABLED' ? 'DISABLED' : data.mode === 'READ_ONLY' ? 'READ_ONLY' : 'ACTIVE';
  return { ...data, mode };
}

// A read-only module still pushes events: only "DISABLED" stops the channel.
export function channelMode(mode: CapabilitiesMode): CommunicationMode {
  return mode === 'DISABLED' ? 'DISABLED' : 'ACTIVE';
}

export async function fetchQueueSummary(signal?: AbortSignal): Promise<QueueSummary> {
  const envelope = await adminRequest<ApiEnvelope<QueueSummary>>(`${REALTIME_BASE_PATH}/queue-summary`, {
    encryption: 'auto',
    operationId: operationIds.communicationQueueSummary,
    signal,
  });
  return isRecord(envelope.data) ? envelope.data : {};
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

export function pendingCount(summary: QueueSummary | undefined, mode: CapabilitiesMode | undefined): number {
  if (mode === 'DISABLED' || !summary) return 0;
  return (
    count(summary.unassignedSupportCount) +
    count(summary.myUnreadSupportCount) +
    count(summary.myUnreadDirectCount)
  );
}
