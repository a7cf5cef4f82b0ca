/*
 * Carries bus events to the consoles' sockets and decides which sockets may open. A one-time
 * ticket is issued over HTTP and spent in admit, which registers a session; deliver then matches
 * each event to sessions by audience and permission and queues one shared frame text on them.
 * Sessions are a queue between the service and the socket: push and finish fill it and call the
 * waker, and the socket side empties it with take. The service keeps weak references under its own
 * mutex, each session has a separate one, and closing goes through finish so that queued frames
 * still leave first.
 */
#include "communication/realtime_service.h"

#include <algorithm>
#include <map>

#include "configuration/configuration_store.h"
#include "crypto.h"
#include "http_types.h"
#include "schema.h"
#include "system/error_catalogue.h"

namespace quvo::server::communication {
namespace {

// Codes without a case of their own get the general "temporarily unavailable" text, so a new code
// needs a line here to be told apart.
const char* system_error_message(const std::string& code) {
  if (code == "REALTIME_TICKET_INVALID")
    return "实时连接票据无效或已使用";
  if (code == "REALTIME_TICKET_EXPIRED")
    return "实时连接票据已过期，正在重新连接";
  if (code == "REALTIME_SYNC_REQUIRED")
    return "实时事件积压，正在通过 HTTP 重新同步";
  if (code == "REALTIME_ACCESS_REVOKED")
    return "实时连接权限已失效";
  if (code == "COMMUNICATION_MODULE_DISABLED")
    return "通信模块已停用";
  return "实时服务暂时不可用";
}

// Refused upgrades are transient (or a client error), so the console backs off and retries.
ApiError refusal(const char* key) {
  ApiError error = system::catalogue_error(key);
  if (error.status == 429 || error.status == 503)
    error.retry_after_seconds = 5;
  return error;
}

// An empty `wanted` means no permission is required and passes even for an account with no codes;
// "*" in the account's codes matches whatever is asked.
bool granted(const std::vector<std::string>& codes, const std::string& wanted) {
  return wanted.empty() ||
         std::ranges::any_of(codes, [&](const std::string& c) { return c == "*" || c == wanted; });
}

constexpr std::string_view kSettings = "COMMUNICATION_SUPPORT";

// What a socket may carry besides the service's own system.error frames; anything else on the
// bus (outbox topics, say) is not for the console, which would only re-read everything.
bool client_event(std::string_view type) {
  static constexpr std::string_view kTypes[] = {
      "message.created",
      "conversation.updated",
      "read.updated",
      "notification.created",
      "notification.announcement.published",
      "notification.announcement.cancelled",
      "admin.permissions.changed",
  };
  return std::ranges::find(kTypes, type) != std::end(kTypes);
}

// Whether the sign-in is still open; nullopt when the database cannot tell now.
std::optional<bool> sign_in_open(Database& db, int64_t session_id, int64_t admin_id) {
  auto live = db.prepare(
      "SELECT COUNT(*) FROM auth_sessions WHERE id = ?1 AND user_id = ?2 AND revoked_at IS NULL "
      "AND expires_at > ?3");
  if (!live)
    return std::nullopt;
  live->bind(1, session_id).bind(2, admin_id).bind(3, now_millis());
  // COUNT(*) yields a row even when nothing matches, so a failed step means the database could not
  // answer, not that the sign-in is gone.
  if (!live->step())
    return std::nullopt;
  return live->int_at(0) > 0;
}

}  // namespace

// Takes the caller's held lock and gives it back released. The waker is copied under the lock and
// called after it, because a waker that calls take() would otherwise block on the same mutex. For
// the same reason a copied waker may still run just after ended() has cleared the stored one.
void RealtimeSession::wake(std::unique_lock<std::mutex>& lock) {
  auto waker = waker_;
  lock.unlock();
  if (waker)
    waker();
}

void RealtimeSession::push(std::shared_ptr<const std::string> frame) {
  std::unique_lock lock(mutex_);
  if (closing_ || ended_)
    return;
  // With a limit of 3, the fourth waiting frame empties the queue and is itself discarded, leaving
  // the sync notice as the only thing still to send. Later pushes stop at the closing_ check.
  if (queue_.size() >= queue_limit_) {
    // The console re-reads everything over HTTP, so what is queued no longer matters.
    queue_.clear();
    closing_ = true;
    last_ = RealtimeService::system_error("REALTIME_SYNC_REQUIRED", true);
  } else {
    queue_.push_back(std::move(frame));
  }
  wake(lock);
}

// The first close wins: a later finish, or one after an overflow, does not replace the last frame.
// Frames already queued stay and are sent before it. A null `last` closes without a farewell
// frame.
void RealtimeSession::finish(std::shared_ptr<const std::string> last) {
  std::unique_lock lock(mutex_);
  if (closing_ || ended_)
    return;
  closing_ = true;
  last_ = std::move(last);
  wake(lock);
}

// Hands out one frame per call, so the socket side calls again until nothing comes back. Closing
// is reported only once the queue is empty, together with the last frame, which may be null. An
// empty Next without closing means there is nothing to send yet.
RealtimeSession::Next RealtimeSession::take() {
  std::lock_guard lock(mutex_);
  if (!queue_.empty()) {
    Next next{std::move(queue_.front()), false};
    queue_.pop_front();
    return next;
  }
  if (closing_)
    return Next{std::exchange(last_, nullptr), true};
  return Next{};
}

void RealtimeSession::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

// Once the socket is gone, push and finish become no-ops. Dropping the waker also releases
// whatever it captured.
void RealtimeSession::ended() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  queue_.clear();
  waker_ = nullptr;
}

bool RealtimeSession::is_ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

RealtimeService& RealtimeService::instance() {
  static RealtimeService service;
  return service;
}

void RealtimeService::set_websocket_url(std::string url) {
  std::lock_guard lock(mutex_);
  websocket_url_ = std::move(url);
}

std::string RealtimeService::websocket_url() const {
  std::lock_guard lock(mutex_);
  return websocket_url_;
}

RealtimeLimits RealtimeService::limits(Database& db) const {
  RealtimeLimits limits = defaults_;
  // A setting that is missing, unreadable, zero or negative leaves the default standing, so no
  // limit can be configured down to 0.
  auto read = [&](std::string_view key, auto& into) {
    if (auto value = configuration::live_integer(db, kSettings, key); value && *value > 0)
      into = static_cast<std::remove_reference_t<decltype(into)>>(*value);
  };
  read("realtimeTicketTtlSeconds", limits.ticket_ttl_seconds);
  read("connectionTtlSeconds", limits.connection_ttl_seconds);
  read("maxConnectionsPerAccount", limits.connections_per_account);
  return limits;
}

// Refreshes the remembered mode and returns it. When the setting cannot be read or is not a
// string, the last known mode stays in force. The database is read before the mutex is taken, so a
// slow query does not hold up other users of the service.
std::string RealtimeService::mode(Database& db) {
  auto configured = configuration::live_value(db, kSettings, "mode");
  std::lock_guard lock(mutex_);
  if (configured && configured->is_string())
    mode_ = configured->get<std::string>();
  return mode_;
}

void RealtimeService::follow_mode(Database& db) {
  std::string before;
  {
    // The old mode has to be copied first, since mode(db) below overwrites it.
    std::lock_guard lock(mutex_);
    before = mode_;
  }
  if (mode(db) != "DISABLED" || before == "DISABLED")
    return;
  auto frame = system_error("COMMUNICATION_MODULE_DISABLED", false);
  for (auto& session : open_sessions())
    session->finish(frame);
}

// Turns the weak references into owning ones under the mutex and returns them, so callers can
// finish sessions, and thereby run their wakers, with the mutex released. The sessions stay alive
// while the list is held.
std::vector<std::shared_ptr<RealtimeSession>> RealtimeService::open_sessions() {
  std::vector<std::shared_ptr<RealtimeSession>> open;
  std::lock_guard lock(mutex_);
  for (auto& weak : sessions_)
    if (auto session = weak.lock())
      open.push_back(std::move(session));
  return open;
}

void RealtimeService::drop_all() {
  for (auto& session : open_sessions())
    session->finish(nullptr);
}

void RealtimeService::revoke_all() {
  auto frame = system_error("REALTIME_ACCESS_REVOKED", false);
  for (auto& session : open_sessions())
    session->finish(frame);
}

// Closes sessions whose sign-in has ended or whose account lost the read permission. An empty
// `admins` checks every open session.
void RealtimeService::check_access(Database& db, AuthService& auth,
                                   const std::vector<int64_t>& admins) {
  // One permission lookup per account, however many sockets it has. A stored nullopt means the
  // lookup failed, which is not the same as a refusal.
  std::map<int64_t, std::optional<bool>> permitted;
  for (auto& session : open_sessions()) {
    if (!admins.empty() && std::ranges::find(admins, session->admin_id()) == admins.end())
      continue;
    auto [it, fresh] = permitted.try_emplace(session->admin_id());
    if (fresh) {
      if (auto codes = auth.permissions(db, session->admin_id()))
        it->second = granted(*codes, kCommunicationRead);
    }
    auto open = sign_in_open(db, session->session_id(), session->admin_id());
    // What cannot be read now is left open: the next event or check decides.
    if ((open && !*open) || (it->second && !*it->second))
      session->finish(system_error("REALTIME_ACCESS_REVOKED", false));
  }
}

std::string RealtimeService::frame_text(const std::string& type, const nlohmann::json& data,
                                        const std::string& request_id,
                                        const std::string& occurred_at) {
  // An empty time or request id is filled in here, as for system.error frames, which come from no
  // request. The event id is new for each frame built, so sockets sharing one text also share its
  // id.
  return json_text({{"eventType", type},
                    {"eventId", crypto::uuid_v4()},
                    {"occurredAt", occurred_at.empty() ? iso_time(now_millis()) : occurred_at},
                    {"requestId", request_id.empty() ? crypto::uuid_v4() : request_id},
                    {"data", data}});
}

std::shared_ptr<const std::string> RealtimeService::system_error(const std::string& code,
                                                                 bool retryable) {
  return std::make_shared<const std::string>(frame_text(
      "system.error",
      {{"code", code}, {"message", system_error_message(code)}, {"retryable", retryable}}, "", ""));
}

void RealtimeService::start(EventBus& bus, DatabasePool& pool, AuthService& auth) {
  // The handler keeps references to the pool and the auth service, so both must outlive the
  // subscription. An event that finds no free connection is logged and not delivered.
  subscription_ = bus.subscribe([this, &pool, &auth](const DomainEvent& event) {
    auto db = pool.connection();
    if (!db) {
      std::fprintf(stderr, "quvo-admin-server: realtime delivery: %s\n", db.error().c_str());
      return;
    }
    deliver(event, **db, auth);
  });
}

// Sign-in and configuration events are handled inside the service and are not sent to consoles.
// Other types must be on the client_event list.
void RealtimeService::deliver(const DomainEvent& event, Database& db, AuthService& auth) {
  if (event.type == kSessionsEndedEvent) {
    check_access(db, auth, event.audience);
    return;
  }
  if (event.type == kConfigurationChangedEvent) {
    if (event.payload.is_object() && event.payload.value("domain", "") == kSettings)
      follow_mode(db);
    return;
  }
  if (!client_event(event.type))
    return;
  std::vector<std::shared_ptr<RealtimeSession>> targets;
  {
    // The mutex covers only the choice of targets; permission queries and pushes come after it is
    // released.
    std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
    for (auto& weak : sessions_) {
      auto session = weak.lock();
      if (!session)
        continue;
      // An empty audience addresses every session, not none.
      bool addressed =
          event.audience.empty() ||
          std::ranges::find(event.audience, session->admin_id()) != event.audience.end();
      if (addressed)
        targets.push_back(std::move(session));
    }
  }
  if (targets.empty())
    return;
  // Serialised once; every socket gets the same text.
  auto frame = std::make_shared<const std::string>(
      frame_text(event.type, event.payload, event.request_id, event.occurred_at));
  std::map<int64_t, std::optional<std::vector<std::string>>> permissions;
  for (auto& session : targets) {
    auto [it, fresh] = permissions.try_emplace(session->admin_id());
    if (fresh) {
      auto codes = auth.permissions(db, session->admin_id());
      if (codes)
        it->second = std::move(*codes);
    }
    if (!it->second)
      continue;  // unknown for now: the console re-reads over HTTP anyway
    const auto& codes = *it->second;
    // A permission change skips this check so that an account which just lost the channel can
    // still be sent the news before check_access closes its socket.
    if (event.type != "admin.permissions.changed" && !granted(codes, kCommunicationRead)) {
      session->finish(system_error("REALTIME_ACCESS_REVOKED", false));
      continue;
    }
    // The alternative counts only when it is set, because granted() treats an empty code as open
    // to everyone.
    bool permitted =
        granted(codes, event.permission) ||
        (!event.alternative_permission.empty() && granted(codes, event.alternative_permission));
    if (permitted)
      session->push(frame);
  }
  // The console reloads its permissions on this frame; a socket that lost the channel closes
  // right after it.
  if (event.type == "admin.permissions.changed")
    check_access(db, auth, event.audience);
}

ApiResult<nlohmann::json> RealtimeService::issue_ticket(Database& db, const Actor& actor) {
  if (mode(db) == "DISABLED")
    return std::unexpected(system::catalogue_error("communication.module.disabled"));
  std::string url = websocket_url();
  if (url.empty())
    return std::unexpected(system::catalogue_error("realtime.unavailable"));
  // The plain ticket goes only into the reply; the table keeps its SHA-256 hash, and admit hashes
  // what it receives to find the row.
  std::string ticket = crypto::base64url_encode(crypto::random_bytes(32));
  int64_t now = now_millis();
  const RealtimeLimits configured = limits(db);
  // Seconds become milliseconds: a lifetime of 30 puts the expiry at now + 30000.
  int64_t expires = now + configured.ticket_ttl_seconds * 1000;
  auto insert = db.prepare(
      "INSERT INTO realtime_tickets(ticket_hash, admin_id, session_id, expires_at, created_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5)");
  if (!insert)
    return std::unexpected(internal_failure("realtime ticket: " + insert.error()));
  insert->bind(1, crypto::hex(crypto::sha256(ticket))).bind(2, actor.user_id);
  insert->bind(3, actor.session_id).bind(4, expires).bind(5, now);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure("realtime ticket: " + r.error()));
  // Spent and expired tickets older than a minute are of no use to anyone.
  if (auto prune = db.prepare("DELETE FROM realtime_tickets WHERE expires_at < ?1")) {
    (void)prune->bind(1, now - 60'000).run();
  }
  return nlohmann::json{{"ticket", ticket},
                        {"expiresAt", iso_time(expires)},
                        {"expiresInSeconds", configured.ticket_ttl_seconds},
                        {"websocketUrl", url}};
}

// There are two ways to say no. A refusal is an error in place of a session, while `closing`
// returns a session that already holds its last frame, so the console can read the reason code
// from the socket.
RealtimeDecision RealtimeService::admit(Database& db, AuthService& auth, const HttpRequest& head,
                                        bool secure) {
  auto ticket = query_parameter(head.query(), "ticket").value_or("");
  std::optional<int64_t> admin_id, session_id, expires_at;
  if (!ticket.empty()) {
    // Spending comes first, so a ticket that reached the plain listener is gone as well.
    auto spend = db.prepare(
        "UPDATE realtime_tickets SET used_at = ?1 WHERE ticket_hash = ?2 AND used_at IS NULL "
        "RETURNING admin_id, session_id, expires_at");
    if (!spend)
      return refusal("server.busy");
    spend->bind(1, now_millis()).bind(2, crypto::hex(crypto::sha256(ticket)));
    // The update matches only an unused ticket, so of two requests with the same one only the
    // first gets a row. No row and no error means unknown or already used, and admin_id stays
    // empty. Expiry is not part of the match, which lets it be reported separately below.
    if (spend->step()) {
      admin_id = spend->int_at(0);
      session_id = spend->int_at(1);
      expires_at = spend->int_at(2);
    } else if (!spend->error().empty()) {
      return refusal("server.busy");
    }
  }
  if (!secure)
    return refusal("realtime.tls.required");
  // These sessions are not added to sessions_, so they receive no events and take no place in the
  // account's connection limit.
  auto closing = [this](int64_t admin, int64_t session, const char* code, bool retryable) {
    auto answer = std::make_shared<RealtimeSession>(admin, session, defaults_.queue_frames);
    answer->finish(system_error(code, retryable));
    return answer;
  };
  if (!admin_id)
    return closing(0, 0, "REALTIME_TICKET_INVALID", false);
  if (*expires_at < now_millis())
    return closing(*admin_id, *session_id, "REALTIME_TICKET_EXPIRED", true);
  if (mode(db) == "DISABLED")
    return closing(*admin_id, *session_id, "COMMUNICATION_MODULE_DISABLED", false);
  // The ticket's sign-in must still be open and the permission still held.
  auto open = sign_in_open(db, *session_id, *admin_id);
  if (!open)
    return refusal("server.busy");
  auto codes = auth.permissions(db, *admin_id);
  if (!codes)
    return refusal("server.busy");
  if (!*open || !granted(*codes, kCommunicationRead))
    return closing(*admin_id, *session_id, "REALTIME_ACCESS_REVOKED", false);
  const RealtimeLimits configured = limits(db);

  // Counting and adding happen under one lock, so two simultaneous sockets cannot both take the
  // last place. With a limit of 3, an account with two open sessions gets its third and the next
  // is refused. The ticket is already spent by then, so another try needs a new one.
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
  size_t mine = std::ranges::count_if(sessions_, [&](const auto& weak) {
    auto session = weak.lock();
    return session && session->admin_id() == *admin_id;
  });
  if (mine >= configured.connections_per_account)
    return refusal("realtime.connection.limit");
  auto session = std::make_shared<RealtimeSession>(*admin_id, *session_id, defaults_.queue_frames,
                                                   configured.connection_ttl_seconds);
  // The list stores no ownership: the caller's pointer keeps the session alive, and once it is
  // released the entry expires and is swept later.
  sessions_.push_back(session);
  return session;
}

// Removes the session by address, along with expired entries, which frees its place in the limit
// without waiting for the last owner to let go.
void RealtimeService::detach(const RealtimeSession& session) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [&](const auto& weak) {
    auto held = weak.lock();
    return !held || held.get() == &session;
  });
}

}  // namespace quvo::server::communication
