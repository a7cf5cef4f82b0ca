#include "communication/realtime_service.h"

#include <algorithm>
#include <map>

#include "crypto.h"
#include "http_types.h"
#include "schema.h"

namespace quvo::server::communication {
namespace {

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

HttpResponse refusal(int status, const char* code, const char* message) {
  HttpResponse response;
  response.status = status;
  response.set_header("Content-Type", "application/json; charset=utf-8");
  if (status == 429 || status == 503)
    response.set_header("Retry-After", "5");
  response.body =
      json_text({{"error", {{"code", code}, {"message", message}}}, {"message", message}});
  return response;
}

bool granted(const std::vector<std::string>& codes, const std::string& wanted) {
  return wanted.empty() ||
         std::ranges::any_of(codes, [&](const std::string& c) { return c == "*" || c == wanted; });
}

}  // namespace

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

void RealtimeSession::finish(std::shared_ptr<const std::string> last) {
  std::unique_lock lock(mutex_);
  if (closing_ || ended_)
    return;
  closing_ = true;
  last_ = std::move(last);
  wake(lock);
}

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

std::string RealtimeService::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

void RealtimeService::set_mode(const std::string& mode) {
  std::vector<std::shared_ptr<RealtimeSession>> open;
  {
    std::lock_guard lock(mutex_);
    bool disabling = mode == "DISABLED" && mode_ != "DISABLED";
    mode_ = mode;
    if (!disabling)
      return;
    for (auto& weak : sessions_)
      if (auto session = weak.lock())
        open.push_back(std::move(session));
  }
  auto frame = system_error("COMMUNICATION_MODULE_DISABLED", false);
  for (auto& session : open)
    session->finish(frame);
}

void RealtimeService::drop_all() {
  std::vector<std::shared_ptr<RealtimeSession>> open;
  {
    std::lock_guard lock(mutex_);
    for (auto& weak : sessions_)
      if (auto session = weak.lock())
        open.push_back(std::move(session));
  }
  for (auto& session : open)
    session->finish(nullptr);
}

std::string RealtimeService::frame_text(const std::string& type, const nlohmann::json& data,
                                        const std::string& request_id,
                                        const std::string& occurred_at) {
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
  subscription_ = bus.subscribe([this, &pool, &auth](const DomainEvent& event) {
    auto db = pool.connection();
    if (!db) {
      std::fprintf(stderr, "quvo-admin-server: realtime delivery: %s\n", db.error().c_str());
      return;
    }
    deliver(event, **db, auth);
  });
}

void RealtimeService::deliver(const DomainEvent& event, Database& db, AuthService& auth) {
  std::vector<std::shared_ptr<RealtimeSession>> targets;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
    for (auto& weak : sessions_) {
      auto session = weak.lock();
      if (!session)
        continue;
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
    if (event.type != "admin.permissions.changed" && !granted(codes, kCommunicationRead)) {
      session->finish(system_error("REALTIME_ACCESS_REVOKED", false));
      continue;
    }
    if (granted(codes, event.permission))
      session->push(frame);
  }
}

ApiResult<nlohmann::json> RealtimeService::issue_ticket(Database& db, const Actor& actor) {
  if (mode() == "DISABLED")
    return std::unexpected(make_error(409, "COMMUNICATION_MODULE_DISABLED", "通信模块已停用"));
  std::string url = websocket_url();
  if (url.empty())
    return std::unexpected(
        make_error(503, "REALTIME_UNAVAILABLE", "实时通道暂不可用，页面将通过 HTTP 刷新"));
  std::string ticket = crypto::base64url_encode(crypto::random_bytes(32));
  int64_t now = now_millis();
  int64_t expires = now + limits_.ticket_ttl_seconds * 1000;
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
                        {"expiresInSeconds", limits_.ticket_ttl_seconds},
                        {"websocketUrl", url}};
}

RealtimeAdmission RealtimeService::admit(Database& db, AuthService& auth, const HttpRequest& head,
                                         bool secure) {
  auto ticket = query_parameter(head.query(), "ticket").value_or("");
  std::optional<int64_t> admin_id, session_id, expires_at;
  if (!ticket.empty()) {
    // Spending comes first, so a ticket that reached the plain listener is gone as well.
    auto spend = db.prepare(
        "UPDATE realtime_tickets SET used_at = ?1 WHERE ticket_hash = ?2 AND used_at IS NULL "
        "RETURNING admin_id, session_id, expires_at");
    if (!spend)
      return refusal(503, "DATABASE_BUSY", "服务繁忙，请稍后重试");
    spend->bind(1, now_millis()).bind(2, crypto::hex(crypto::sha256(ticket)));
    if (spend->step()) {
      admin_id = spend->int_at(0);
      session_id = spend->int_at(1);
      expires_at = spend->int_at(2);
    } else if (!spend->error().empty()) {
      return refusal(503, "DATABASE_BUSY", "服务繁忙，请稍后重试");
    }
  }
  if (!secure)
    return refusal(400, "REALTIME_TLS_REQUIRED", "实时通道只接受加密连接");
  auto closing = [this](int64_t admin, int64_t session, const char* code, bool retryable) {
    auto answer = std::make_shared<RealtimeSession>(admin, session, limits_.queue_frames);
    answer->finish(system_error(code, retryable));
    return answer;
  };
  if (!admin_id)
    return closing(0, 0, "REALTIME_TICKET_INVALID", false);
  if (*expires_at < now_millis())
    return closing(*admin_id, *session_id, "REALTIME_TICKET_EXPIRED", true);
  if (mode() == "DISABLED")
    return closing(*admin_id, *session_id, "COMMUNICATION_MODULE_DISABLED", false);
  // The ticket's sign-in must still be open and the permission still held.
  auto live = db.prepare(
      "SELECT COUNT(*) FROM auth_sessions WHERE id = ?1 AND user_id = ?2 AND revoked_at IS NULL "
      "AND expires_at > ?3");
  if (!live)
    return refusal(503, "DATABASE_BUSY", "服务繁忙，请稍后重试");
  live->bind(1, *session_id).bind(2, *admin_id).bind(3, now_millis());
  if (!live->step())
    return refusal(503, "DATABASE_BUSY", "服务繁忙，请稍后重试");
  bool open = live->int_at(0) > 0;
  auto codes = auth.permissions(db, *admin_id);
  if (!codes)
    return refusal(503, "DATABASE_BUSY", "服务繁忙，请稍后重试");
  if (!open || !granted(*codes, kCommunicationRead))
    return closing(*admin_id, *session_id, "REALTIME_ACCESS_REVOKED", false);

  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
  size_t mine = std::ranges::count_if(sessions_, [&](const auto& weak) {
    auto session = weak.lock();
    return session && session->admin_id() == *admin_id;
  });
  if (mine >= limits_.connections_per_account)
    return refusal(429, "REALTIME_CONNECTION_LIMIT", "实时连接数已达上限，请稍后重试");
  auto session = std::make_shared<RealtimeSession>(*admin_id, *session_id, limits_.queue_frames);
  sessions_.push_back(session);
  return session;
}

void RealtimeService::detach(const RealtimeSession& session) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [&](const auto& weak) {
    auto held = weak.lock();
    return !held || held.get() == &session;
  });
}

}  // namespace quvo::server::communication
