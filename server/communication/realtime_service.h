// The realtime channel's server side without the network: tickets, the connected sessions,
// and the frames the event bus turns into. The WebSocket itself runs in the HTTP layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "auth_service.h"
#include "database.h"
#include "event_bus.h"
#include "http_types.h"
#include "request_context.h"

namespace quvo::server::communication {

extern const DomainModule kModule;

inline constexpr const char* kRealtimePath = "/admin/communication-center/v1/realtime";
inline constexpr const char* kCommunicationRead = "communication-center.read";

// The channel's limits: the first three are COMMUNICATION_SUPPORT settings, read when used
// (these are their defaults); the last two are fixed.
struct RealtimeLimits {
  int64_t ticket_ttl_seconds = 30;
  int64_t connection_ttl_seconds = 900;
  size_t connections_per_account = 5;
  size_t queue_frames = 256;         // frames a slow socket may hold before it must resync
  size_t client_frame_bytes = 4096;  // a larger client frame closes the socket
};

// One connected socket. Producers push from any thread; the socket takes frames in order.
class RealtimeSession {
 public:
  RealtimeSession(int64_t admin_id, int64_t session_id, size_t queue_limit,
                  int64_t lifetime_seconds = RealtimeLimits{}.connection_ttl_seconds)
      : admin_id_(admin_id),
        session_id_(session_id),
        queue_limit_(queue_limit),
        lifetime_seconds_(lifetime_seconds) {}

  int64_t admin_id() const { return admin_id_; }
  int64_t session_id() const { return session_id_; }
  // The connection's lifetime, as configured when it was admitted.
  int64_t lifetime_seconds() const { return lifetime_seconds_; }

  // Queues a frame; a full queue drops what is queued and ends with a retryable sync request.
  void push(std::shared_ptr<const std::string> frame);
  // Sends `last` after what is queued and closes; later pushes are dropped.
  void finish(std::shared_ptr<const std::string> last);

  struct Next {
    std::shared_ptr<const std::string> frame;  // null: nothing to send
    bool close = false;                        // after `frame`
  };
  Next take();
  // Called by the socket side whenever it may have something new to take.
  void set_waker(std::function<void()> waker);
  void ended();
  bool is_ended() const;

 private:
  void wake(std::unique_lock<std::mutex>& lock);
  const int64_t admin_id_;
  const int64_t session_id_;
  const size_t queue_limit_;
  const int64_t lifetime_seconds_;
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::shared_ptr<const std::string> last_;
  bool closing_ = false;
  bool ended_ = false;
  std::function<void()> waker_;
};

// A socket asked for: either an HTTP refusal or a session to run. A session that starts with
// a closing frame (a bad or expired ticket) is answered over the socket, then closed.
using RealtimeAdmission = std::variant<HttpResponse, std::shared_ptr<RealtimeSession>>;
// The service's side of it: the refusal as an API error, which the HTTP layer answers as it
// answers every other (request id, the operator's wording).
using RealtimeDecision = std::variant<ApiError, std::shared_ptr<RealtimeSession>>;

class RealtimeService {
 public:
  static RealtimeService& instance();

  // Set by the process once the TLS listener exists; empty while TLS is off.
  void set_websocket_url(std::string url);
  std::string websocket_url() const;
  // The configured limits; a setting that cannot be read keeps its default.
  RealtimeLimits limits(Database& db) const;
  // The configured COMMUNICATION_SUPPORT mode (ACTIVE, READ_ONLY or DISABLED); while it
  // cannot be read, the last one seen.
  std::string mode(Database& db);
  // Reads the configured mode again; turning DISABLED tells every socket and closes it.
  void follow_mode(Database& db);
  // Closes every socket without a word, as a lost server would (test control).
  void drop_all();
  // Tells every socket its access is revoked and closes it, as a sign-out would (test control).
  void revoke_all();

  // Frames from the bus go to the sessions of their audience.
  void start(EventBus& bus, DatabasePool& pool, AuthService& auth);

  // A new single-use ticket for the actor; only its hash is kept.
  ApiResult<nlohmann::json> issue_ticket(Database& db, const Actor& actor);
  // Worker thread: spends the ticket and decides over the socket. `secure` is false on the
  // plain listener, which never upgrades.
  RealtimeDecision admit(Database& db, AuthService& auth, const HttpRequest& head, bool secure);
  void detach(const RealtimeSession& session);

  // One frame as the console parses it.
  static std::string frame_text(const std::string& type, const nlohmann::json& data,
                                const std::string& request_id, const std::string& occurred_at);
  static std::shared_ptr<const std::string> system_error(const std::string& code, bool retryable);

  void deliver(const DomainEvent& event, Database& db, AuthService& auth);

 private:
  // Closes the sockets (of `admins`, or all when empty) whose sign-in has ended or whose
  // administrator lost the channel's permission.
  void check_access(Database& db, AuthService& auth, const std::vector<int64_t>& admins);
  std::vector<std::shared_ptr<RealtimeSession>> open_sessions();
  const RealtimeLimits defaults_;
  mutable std::mutex mutex_;
  std::string websocket_url_;
  std::string mode_ = "ACTIVE";
  std::vector<std::weak_ptr<RealtimeSession>> sessions_;
  EventBus::Subscription subscription_;
};

}  // namespace quvo::server::communication
