// The communication centre's page on a conversation of 5,000 loaded messages, fed realtime
// messages through the real hub on a hand-driven socket, against a scripted admin API in the
// page. It measures what each message costs the main thread and posts the figures as the
// console benchmarks do (window.__threadBench, and "benchResult" in the shell's engine); in the
// shell's engine it marks the measured stretches ("quvoTrace") for the driver to read the CPU
// time the engine's main thread spent in them.
import { createRoot } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes } from 'react-router';
import '@/styles.css';
import { json, startScriptedServer } from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { setPermissions } from '@/permissions/permission-store';
import { AdminRealtimeProvider, createAdminRealtimeHub } from '@/realtime/provider';
import { FakeEnvironment } from '@/realtime/testing/fake-environment';
import { conversation, frame, message, messageFrame } from '@/realtime/testing/frames';
import { setSession } from '@/session/session-store';
import { CommunicationCenterPage } from '@/pages/communication/CommunicationCenterPage';

const params = new URLSearchParams(location.search);
const THREAD = Number(params.get('thread') ?? 5000);
const MEASURED = Number(params.get('messages') ?? 60);
const WARM_UP = 10;
// Past the cache handler's 200 ms batch, so every message also pays its own refetches.
const PACE_MS = 250;
// After the last message: its batch and what that refetches have landed and been drawn.
const SETTLE_MS = 1000;
const BASE = '/admin/communication-center/v1';
const at = (sequence: number) => new Date(Date.UTC(2026, 0, 5, 1, 0, 0) + sequence * 1000).toISOString();

const SENDERS = [
  { senderType: 'OWNER', senderId: 'V100001', senderNameSnapshot: '老板一号' },
  { senderType: 'SERVICE_PROVIDER', senderId: 'D200000', senderNameSnapshot: '打手零号' },
  { senderType: 'ADMIN', senderId: '7', senderNameSnapshot: '坐席七' },
];
const messageAt = (sequence: number) =>
  message({
    id: `m-${sequence}`,
    sequence,
    clientMessageId: `bench:${sequence}`,
    ...SENDERS[sequence % SENDERS.length],
    text: `第 ${sequence} 条：对局进度同步，当前第 ${(sequence % 7) + 1} 局，请留意时间安排。`,
    createdAt: at(sequence),
  });

const stored = Array.from({ length: THREAD }, (_, i) => messageAt(i + 1));
let version = 2;
const detail = () =>
  conversation({
    subject: '压测订单会话',
    counterpart: {
      participantType: 'OWNER',
      participantId: 'V100001',
      profileId: null,
      businessId: 'V100001',
      displayName: '老板一号',
    },
    latestSequence: stored.length,
    readSequence: 0,
    unreadCount: 0,
    version,
    updatedAt: at(stored.length),
  });

// Each message is written out once: the stand-in server's own work is not the console's cost.
const written = new WeakMap<object, string>();
function page(items: object[], hasMore: boolean, nextCursor: string | null) {
  const parts = items.map((item) => {
    let text = written.get(item);
    if (text === undefined) written.set(item, (text = JSON.stringify(item)));
    return text;
  });
  const rest = JSON.stringify({ page: { nextCursor, hasMore }, latestSequence: stored.length });
  return new Response(`{"data":{"items":[${parts.join(',')}],${rest.slice(1)}}`, {
    headers: { 'Content-Type': 'application/json' },
  });
}

const { server } = startScriptedServer();
server.session.setSession({ token: 'token-1', user: { id: 7 } });
setSession('token-1', { id: 7, username: '坐席七' });
setPermissions(['communication-center.read', 'communication-center.reply']);
// Requests by path, to tell what a message costs on the wire too.
const requests = new Map<string, number>();
server.handle((request) => {
  const path = request.url.pathname;
  const kind = `${request.method} ${path.replace('/c-1', '/:id')}${request.url.searchParams.has('cursor') ? '?cursor' : ''}`;
  requests.set(kind, (requests.get(kind) ?? 0) + 1);
  const query = request.url.searchParams;
  if (path.includes('dictionaries')) return json({ data: [] });
  if (path === `${BASE}/capabilities`)
    return json({ data: { mode: 'ACTIVE', directConversationAccessMode: 'SHARED_VISIBLE' } });
  if (path === `${BASE}/assignees`) return json({ data: [] });
  if (path === `${BASE}/queue-summary`) return json({ data: {} });
  if (path === `${BASE}/conversations`)
    return json({ data: { items: [detail()], page: { nextCursor: null, hasMore: false } } });
  if (path === `${BASE}/conversations/c-1`) return json({ data: detail() });
  if (path === `${BASE}/conversations/c-1/read`) {
    const body = typeof request.body === 'string' ? (JSON.parse(request.body) as { readSequence: number }) : null;
    return json({ data: { readSequence: body?.readSequence ?? 0 } });
  }
  if (path === `${BASE}/conversations/c-1/messages`) {
    const limit = Number(query.get('limit') ?? 100);
    const after = query.get('afterSequence');
    if (after !== null) {
      const items = stored.slice(Number(after), Number(after) + limit);
      return page(items, Number(after) + limit < stored.length, null);
    }
    const cursor = query.get('cursor');
    const before = cursor ? Number(cursor.slice(1)) : stored.length + 1;
    const from = Math.max(0, before - 1 - limit);
    const items = stored.slice(from, before - 1);
    return page(items, from > 0, from > 0 ? `m${from + 1}` : null);
  }
  return json({ data: {} });
});

const env = new FakeEnvironment();
const hub = createAdminRealtimeHub(env);
const root = document.getElementById('root');
if (!root) throw new Error('no root');
root.style.height = '100vh';
createRoot(root).render(
  <QueryClientProvider client={createAdminQueryClient()}>
    <AdminRealtimeProvider hub={hub} windowLabel="main">
      <BusinessSemanticsProvider>
        <MemoryRouter initialEntries={['/order-operations/communication-center']}>
          <Routes>
            <Route path="/order-operations/communication-center" element={<CommunicationCenterPage />} />
          </Routes>
        </MemoryRouter>
      </BusinessSemanticsProvider>
    </AdminRealtimeProvider>
  </QueryClientProvider>,
);

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
// One turn of the task queue: React's scheduler and effects run before it ends.
const nextTask = () =>
  new Promise<void>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
async function until<T>(what: string, probe: () => T | null | undefined | false, ms = 60000): Promise<T> {
  const end = performance.now() + ms;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (performance.now() > end) throw new Error(`bench: no ${what}`);
    await sleep(20);
  }
}
const articles = () => document.querySelectorAll('[aria-label="会话工作台"] article').length;
const scrollBox = () => document.querySelector<HTMLElement>('[aria-label="会话工作台"] .overflow-y-auto');

/** Main-thread time others hold: every gap between two turns of a task loop longer than 1 ms. */
function blockedTime() {
  let last = performance.now();
  let blocked = 0;
  let running = true;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    if (now - last > 1) blocked += now - last;
    last = now;
    if (running) channel.port2.postMessage(null);
  };
  channel.port2.postMessage(null);
  return () => {
    running = false;
    return blocked;
  };
}

function deliver(sequence: number) {
  const next = messageAt(sequence);
  stored.push(next);
  version += 1;
  env.lastSocket.deliver(JSON.stringify(messageFrame(next)));
  env.lastSocket.deliver(
    JSON.stringify(
      frame('conversation.updated', conversation({ latestSequence: sequence, version, updatedAt: at(sequence) })),
    ),
  );
}

async function run() {
  await until('ticket request', () => env.tickets.length > 0);
  await env.answerTicket();
  env.lastSocket.open();
  await until('first page', () => articles() >= 100);
  const box = await until('thread box', scrollBox);
  // As an operator reads back: up to the top, and the older page there; up there the whole
  // loaded thread is drawn. A refetch that lands while an older page loads (the one the opened
  // connection asks for, say) cancels that page and the button is there to press again, as an
  // operator would.
  const olderButton = () =>
    [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('加载更早的历史记录'));
  while (articles() < THREAD) {
    const shown = articles();
    box.scrollTop = 0;
    box.dispatchEvent(new Event('scroll'));
    let pressedAt = -Infinity;
    await until('older page', () => {
      if (articles() > shown) return true;
      const older = olderButton();
      if (older && !older.disabled && performance.now() - pressedAt > 500) {
        pressedAt = performance.now();
        older.click();
      }
      return false;
    });
  }
  const loaded = articles();
  box.scrollTop = box.scrollHeight;
  box.dispatchEvent(new Event('scroll'));
  await sleep(500);

  let sequence = stored.length;
  for (let i = 0; i < WARM_UP; i += 1) {
    deliver(++sequence);
    await sleep(PACE_MS);
  }
  requests.clear();
  // Latency: from a frame to the thread laid out with its message.
  const sync: number[] = [];
  for (let i = 0; i < MEASURED; i += 1) {
    const t = performance.now();
    deliver(++sequence);
    await nextTask();
    void box.scrollHeight; // style and layout of what the message changed
    sync.push(performance.now() - t);
    await sleep(PACE_MS);
  }
  const perMessageRequests = Object.fromEntries([...requests].map(([kind, n]) => [kind, n / MEASURED]));
  // Main-thread time: the same stretch with and without messages, each message with its batch
  // and the refetches it causes, ended once the page has settled. In the shell's engine the
  // driver reads the web process's main-thread CPU time at each mark; elsewhere the page times
  // the gaps in a task loop of its own, which also counts the time the machine's load keeps
  // the thread waiting.
  const tracing = window.webkit?.messageHandlers?.quvoTrace;
  const mark = async (name: string) => {
    tracing?.postMessage(name);
    await sleep(300); // the driver reads the CPU time before anything else runs
  };
  const idleMs = 5000;
  // The warm-up's garbage and the loaded thread's clean-up end first: the idle stretch is idle.
  // (Three seconds were not enough: the idle rate came out at 14 to 32 ms a second, and taking
  // it off the busy stretches made every figure smaller than it is.)
  await sleep(10 * SETTLE_MS);
  await mark('idle-start');
  const idle = tracing ? null : blockedTime();
  const idleStarted = performance.now();
  await sleep(idleMs);
  const idleElapsed = performance.now() - idleStarted;
  const idleBlocked = idle?.() ?? 0;
  await mark('idle-end');
  await mark('busy-start');
  const started = performance.now();
  const busy = tracing ? null : blockedTime();
  for (let i = 0; i < MEASURED; i += 1) {
    deliver(++sequence);
    await sleep(PACE_MS);
  }
  await sleep(SETTLE_MS);
  const blocked = busy?.() ?? 0;
  const elapsed = performance.now() - started;
  await mark('busy-end');
  const drawn = articles();
  const last = document.querySelector('[aria-label="会话工作台"] article:last-of-type')?.getAttribute('aria-label');
  if (last !== `消息 #${sequence}`) throw new Error(`bench: the thread ends at ${last}, not #${sequence}`);

  // The engine's own floor: what each message changes on the page (a message at the end of the
  // drawn thread, the first one dropped, the scroll to the end, the board's version), made by
  // hand at the same pace, with none of the console's work.
  const list = box.querySelector('article')?.parentElement;
  const endMarker = box.lastElementChild;
  const version = [...document.querySelectorAll('[aria-label="业务上下文看板"] p')].find((p) =>
    p.textContent?.includes('版本 v'),
  );
  if (!list || !endMarker || !version) throw new Error('bench: no thread or board to change by hand');
  await sleep(SETTLE_MS);
  await mark('floor-start');
  const floorStarted = performance.now();
  const floor = tracing ? null : blockedTime();
  for (let i = 0; i < MEASURED; i += 1) {
    const copy = list.lastElementChild?.cloneNode(true);
    if (!(copy instanceof HTMLElement)) throw new Error('bench: no message to copy');
    sequence += 1;
    copy.setAttribute('aria-label', `消息 #${sequence}`);
    const text = copy.querySelector('p');
    if (text) text.textContent = messageAt(sequence).text ?? '';
    list.appendChild(copy);
    list.firstElementChild?.remove();
    endMarker.scrollIntoView({ block: 'end' });
    version.textContent = (version.textContent ?? '').replace(/v\d+$/, `v${sequence}`);
    await sleep(PACE_MS);
  }
  await sleep(SETTLE_MS);
  const floorBlocked = floor?.() ?? 0;
  const floorElapsed = performance.now() - floorStarted;
  await mark('floor-end');
  const sorted = [...sync].sort((a, b) => a - b);
  const idleRate = idleBlocked / idleElapsed;
  return {
    thread: loaded,
    drawn,
    messages: MEASURED,
    syncMedianMs: sorted[Math.floor(sorted.length / 2)],
    syncP95Ms: sorted[Math.floor(sorted.length * 0.95)],
    // Null when the driver measures the main thread's CPU time itself (the shell's engine).
    perMessageMs: tracing ? null : (blocked - idleRate * elapsed) / MEASURED,
    floorPerMessageMs: tracing ? null : (floorBlocked - idleRate * floorElapsed) / MEASURED,
    idleBlockedMsPerSecond: tracing ? null : idleRate * 1000,
    idleMs: idleElapsed,
    busyMs: elapsed,
    floorMs: floorElapsed,
    perMessageRequests,
  };
}

declare global {
  interface Window {
    __threadBench?: unknown;
    webkit?: { messageHandlers?: Record<string, { postMessage(value: string): void }> };
  }
}
run().then(
  (result) => {
    window.__threadBench = result;
    window.webkit?.messageHandlers?.benchResult?.postMessage(JSON.stringify(result));
  },
  (error: unknown) => {
    const result = { error: String(error) };
    window.__threadBench = result;
    window.webkit?.messageHandlers?.benchResult?.postMessage(JSON.stringify(result));
  },
);
