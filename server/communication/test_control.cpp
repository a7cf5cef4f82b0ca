/*
 * Answers one JSON command per connection on a Unix socket, from a single background thread.
 * TestControl::start binds the socket and gives it to an object whose thread polls, accepts, reads
 * a line, takes a database connection and passes both to run_test_command, whose reply goes back
 * before the client is closed. The mode and conversation commands publish their events after their
 * commit, and notify runs its deferred step there too. The thread keeps references to the pool and
 * the bus, so both must outlive the returned object.
 */
#include "communication/test_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "communication/conversations.h"
#include "communication/realtime_service.h"
#include "configuration/configuration_schema.h"
#include "configuration/configuration_store.h"
#include "crypto.h"
#include "json_input.h"
#include "schema.h"
#include "system/notification_inbox.h"

namespace quvo::server::communication {
namespace {

// Sole owner of a descriptor, with -1 for none. Declaring the move constructor suppresses copying,
// so two objects cannot close the same number.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  // Leaves -1 behind, so the moved-from object's destructor closes nothing.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The detail goes under "result" on success and "error" on failure: answer(false, "x") has ok
// false and error "x". The newline ends the reply for a client that reads by line.
std::string answer(bool ok, const std::string& detail) {
  return json_text({{"ok", ok}, {ok ? "result" : "error", detail}}) + "\n";
}

class UnixTestControl final : public TestControl {
 public:
  UnixTestControl(Fd listener, std::string path, DatabasePool& pool, EventBus& bus)
      : listener_(std::move(listener)), path_(std::move(path)) {
    // Started in the constructor body, once listener_ and path_ are set, because serve polls
    // listener_ at once.
    thread_ = std::jthread([this, &pool, &bus](std::stop_token stop) { serve(stop, pool, bus); });
  }
  // Joins before the socket file and the members go, as serve still uses listener_. The wait lasts
  // until the current poll times out or the current client is answered.
  ~UnixTestControl() override {
    thread_.request_stop();
    thread_.join();
    ::unlink(path_.c_str());
  }

 private:
  void serve(std::stop_token stop, DatabasePool& pool, EventBus& bus) {
    while (!stop.stop_requested()) {
      pollfd waiting{listener_.get(), POLLIN, 0};
      // The 200 ms limit is what lets the loop notice a stop request while no client connects.
      if (::poll(&waiting, 1, 200) <= 0)
        continue;
      Fd client(::accept(listener_.get(), nullptr, nullptr));
      if (client.get() < 0)
        continue;
      std::string line;
      char chunk[4096];
      // Reading also ends at end of file, on an error or after 2 seconds of silence, and whatever
      // arrived by then is still run as the command. The size is tested before each read, so a
      // line may pass 65536 by up to one chunk.
      while (line.find('\n') == std::string::npos && line.size() < 65536) {
        pollfd readable{client.get(), POLLIN, 0};
        if (::poll(&readable, 1, 2000) <= 0)
          break;
        ssize_t n = ::read(client.get(), chunk, sizeof chunk);
        if (n <= 0)
          break;
        line.append(chunk, static_cast<size_t>(n));
      }
      // Taken once the line is in, so a slow client holds no connection while it is being waited
      // for.
      auto db = pool.connection();
      std::string reply = db ? run_test_command(line, **db, bus) : answer(false, db.error());
      (void)!::write(client.get(), reply.data(), reply.size());
    }
  }

  Fd listener_;
  std::string path_;
  std::jthread thread_;
};

// The other side of a conversation: an owner or provider who opens a support conversation,
// writes, or reads. Events go out after the commit, as the API's would.
std::string counterpart_command(const std::string& name, const nlohmann::json& command,
                                Database& db, EventBus& bus) {
  const Settings settings = read_settings(db);
  int64_t now = now_millis();
  std::vector<DomainEvent> events;
  nlohmann::json result;
  {
    Transaction tx(db);
    if (!tx.began())
      return answer(false, tx.error());
    // A placeholder, since the result type needs a value; each branch below replaces it or
    // returns.
    ApiResult<ConversationRow> row = std::unexpected(make_error(400, "", "no conversation"));
    if (name == "support-open") {
      row = open_support(db, command.value("businessNo", ""), now);
    } else {
      // Three outcomes: a lookup error is kept in row for the shared check below, a found
      // conversation is moved into row, and an empty result returns at once.
      auto found = find_conversation(db, command.value("conversationId", ""));
      if (!found)
        row = std::unexpected(found.error());
      else if (*found)
        row = std::move(**found);
      else
        return answer(false, "no such conversation");
      // The counterpart writing into a closed support conversation starts a new round.
      if (row && name == "counterpart-send" && row->type == "SUPPORT" && row->status == "CLOSED" &&
          row->counterpart_business_id)
        row = open_support(db, *row->counterpart_business_id, now);
    }
    if (!row)
      return answer(false, row.error().message);
    if (name == "counterpart-read") {
      int64_t sequence = command.value("readSequence", int64_t{0});
      // With latestSequence 5, the values 0 to 5 pass and 6 is refused. A command without
      // readSequence counts as 0.
      if (sequence < 0 || sequence > row->latest_sequence)
        return answer(false, "readSequence outside 0..latestSequence");
      auto state = mark_read(db, *row, row->counterpart_type.value_or("SYSTEM"),
                             row->counterpart_id.value_or("system"), sequence, now);
      if (!state)
        return answer(false, state.error().message);
      // A read mark that did not move is still answered with its record, but raises no event.
      if (state->moved) {
        DomainEvent event;
        event.type = "read.updated";
        event.payload = state->record;
        address(event, db, *row, settings.access);
        events.push_back(std::move(event));
      }
      result = state->record;
    } else if (command.contains("text")) {
      if (row->status != "OPEN")
        return answer(false, "the conversation is " + row->status);
      std::string id = command.value("clientMessageId", "");
      // A clientMessageId from the command is used as given. Without one, a fresh UUID keeps two
      // sends from sharing an id.
      auto input = counterpart_input(*row, command.value("text", ""),
                                     id.empty() ? "counterpart:" + crypto::uuid_v4() : id);
      auto message = append_message(db, *row, input, now);
      if (!message)
        return answer(false, message.error().message);
      events.push_back(message_created(db, *row, *message, settings.access, "test-control"));
      result = {{"conversationId", row->document_id}, {"sequence", (*message)["sequence"]}};
    } else {
      // Reached when the command has no "text", as when support-open just opens the conversation;
      // the sequence is then the row's latest one.
      result = {{"conversationId", row->document_id}, {"sequence", row->latest_sequence}};
    }
    // Added after message.created, and the loop below publishes in that order. A read raises at
    // most its own event.
    if (name != "counterpart-read")
      events.push_back(conversation_updated(db, *row, settings.access, "test-control"));
    // A failed commit returns here, so the collected events are dropped with it.
    if (auto r = tx.commit(); !r)
      return answer(false, r.error());
  }
  for (const auto& event : events)
    bus.publish(event);
  return json_text({{"ok", true}, {"result", result}}) + "\n";
}

}  // namespace

std::string run_test_command(const std::string& line, Database& db, EventBus& bus) {
  auto parsed = parse_json_input(line);
  if (!parsed || !parsed->is_object())
    return answer(false, "a JSON object per line");
  const auto& command = *parsed;
  std::string name = command.value("command", "");
  if (name == "mode") {
    std::string mode = command.value("mode", "");
    if (mode != "ACTIVE" && mode != "READ_ONLY" && mode != "DISABLED")
      return answer(false, "mode is ACTIVE, READ_ONLY or DISABLED");
    // As an operator's save would: the stored setting, then the event its readers follow.
    const auto* domain = configuration::find_domain("COMMUNICATION_SUPPORT");
    Transaction tx(db);
    // An unknown domain becomes an error value, so the one check below covers both it and a failed
    // read.
    auto record =
        domain ? configuration::domain_record(db, *domain)
               : ApiResult<configuration::Json>(std::unexpected(internal_failure("no domain")));
    if (!record)
      return answer(false, record.error().message);
    const auto& stored = (*record)["settings"]["mode"];
    // Setting the mode that is already stored skips the save, so the domain's version stays put.
    // The event further down goes out either way.
    if (!stored.is_string() || stored.get<std::string>() != mode) {
      // The expected version comes from the record read in this same transaction.
      auto saved = configuration::apply_changes(db, *domain, (*record)["version"].get<int64_t>(),
                                                configuration::Json{{"mode", mode}},
                                                configuration::Changer{}, now_millis());
      if (!saved)
        return answer(false, saved.error().message);
    }
    if (auto r = tx.commit(); !r)
      return answer(false, r.error());
    DomainEvent changed;
    changed.type = kConfigurationChangedEvent;
    changed.payload = {{"domain", "COMMUNICATION_SUPPORT"}};
    bus.publish(changed);
    return answer(true, mode);
  }
  if (name == "drop") {
    RealtimeService::instance().drop_all();
    return answer(true, "dropped");
  }
  if (name == "revoke") {
    RealtimeService::instance().revoke_all();
    return answer(true, "revoked");
  }
  if (name == "notify") {
    auto find = db.prepare("SELECT id FROM admin_users WHERE email = ?1");
    if (!find)
      return answer(false, find.error());
    find->bind(1, command.value("email", ""));
    if (!find->step())
      return answer(false, "no such administrator");
    system::NotificationDraft draft;
    draft.admin_id = find->int_at(0);
    // The SELECT is still standing on its first row; resetting it ends the read before the
    // transaction opens.
    find->reset();
    draft.category = command.value("category", "SYSTEM");
    draft.event_type = command.value("eventType", "system.test");
    draft.title = command.value("title", "");
    draft.summary = command.value("summary", "");
    draft.priority = command.value("priority", "NORMAL");
    ApiReply reply;
    Transaction tx(db);
    auto stored = system::notify(db, bus, "test-control", draft, reply);
    if (!stored)
      return answer(false, stored.error().message);
    if (auto r = tx.commit(); !r)
      return answer(false, r.error());
    // Work that system::notify left for after the reply. No HTTP layer is there to run it here, so
    // it is run by hand, and after the commit.
    if (reply.after_reply)
      reply.after_reply();
    return answer(true, (*stored)["notificationId"].get<std::string>());
  }
  if (name == "support-open" || name == "counterpart-send" || name == "counterpart-read")
    return counterpart_command(name, command, db, bus);
  return answer(false, "unknown command");
}

std::expected<std::unique_ptr<TestControl>, std::string> TestControl::start(const std::string& path,
                                                                            DatabasePool& pool,
                                                                            EventBus& bus) {
  sockaddr_un address{};
  // The comparison leaves room for the closing NUL: on Linux sun_path has 108 bytes, so 107
  // characters fit.
  if (path.size() >= sizeof address.sun_path)
    return std::unexpected("the test-control socket path is too long: " + path);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Close-on-exec keeps child processes from inheriting the listener. The path is unlinked next
  // because bind fails while a file from an earlier run is there.
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0)
    return std::unexpected(std::string("test-control socket: ") + std::strerror(errno));
  ::unlink(path.c_str());
  // Owner only: the process runs under umask 077, and the mode is set again to be sure.
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), 8) != 0)
    return std::unexpected("test-control socket " + path + ": " + std::strerror(errno));
  // Construction starts the thread, so it comes after listen has succeeded. On the earlier returns
  // the Fd closes the socket.
  return std::make_unique<UnixTestControl>(std::move(listener), path, pool, bus);
}

}  // namespace quvo::server::communication
