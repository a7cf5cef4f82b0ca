// quvo-admin-server: the local admin API server with its SQLite data folder.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "accounts/accounts.h"
#include "admin_api.h"
#include "catalogue/materials.h"
#include "catalogue/materials_store.h"
#include "communication/realtime_socket.h"
#include "communication/test_control.h"
#include "crypto.h"
#include "demo_seed.h"
#include "http_server.h"
#include "private_file.h"
#include "system/outbox.h"

namespace {

using namespace quvo::server;

// Goes to standard output for --help and to standard error for a bad command line. The defaults in
// this text repeat the initial values in main, such as 2097152 for 2 * 1024 * 1024, so the two
// have to change together.
constexpr const char* kUsage =
    "usage: quvo-admin-server --data DIR [options]\n"
    "  --listen HOST:PORT          plain HTTP listener (default 127.0.0.1:10337)\n"
    "  --tls-listen HOST:PORT      TLS listener (default 127.0.0.1:10338; \"off\" disables)\n"
    "  --object-store-listen HOST:PORT  material upload store (default 127.0.0.1:10339; \"off\")\n"
    "  --object-store-cors-origin ORIGIN  a further page origin the store answers (development)\n"
    "  --data DIR                  data folder (database, keys, certificate, mail)\n"
    "  --seed demo                 add the demo records on first start\n"
    "  --seed-scale N              number of demo orders (default 240)\n"
    "  --admin-password TEXT       demo administrator password (or QUVO_DEMO_ADMIN_PASSWORD)\n"
    "  --access-token-ttl SECONDS  access token lifetime (default: the configured one)\n"
    "  --request-timeout SECONDS   time a client has to send one request (default 20)\n"
    "  --body-limit BYTES          largest request body of a route that names no bound of its\n"
    "                              own in the operation table (default 2097152)\n"
    "  --upload-memory BYTES       memory shared by bodies over --body-limit (default 268435456)\n"
    "  --file-body-timeout SECONDS time for a body that goes to a file (default: the route's)\n"
    "  --threads N                 I/O threads (default 4)\n"
    "  --workers N                 threads that run signed-in requests (default 4)\n"
    "  --sign-in-workers N         threads for sign-in and other public writes (default 2)\n"
    "  --queue-limit N             requests a worker lane may hold before a 503 (default 256)\n"
    "  --max-connections N         open connections before new ones get a 503 (default 1024)\n"
    "  --access-log                one line per request on standard error\n"
    "  --verify-audit              answer 500 when an audited write leaves no audit entry\n"
    "  --verify-errors             answer 500 instead of an error the error catalogue lacks\n"
    "  --busy-timeout MS           how long a statement waits for another write (default 10000)\n"
    "  --test-control              end-to-end tests only: DIR/test-control.sock\n";

// Hands each call of the HTTP server on to the AdminApi. It holds only a reference, so the
// AdminApi must outlive both this port and the server that uses it.
class ApiPort final : public HttpApplicationPort {
 public:
  explicit ApiPort(AdminApi& api) : api_(api) {}
  RequestPlan plan(const HttpRequest& head) override { return api_.plan(head); }
  std::optional<HttpResponse> admit(const HttpRequest& head) override { return api_.admit(head); }
  HttpResponse handle(const HttpRequest& request) override { return api_.handle(request); }
  std::optional<HttpResponse> answer_at_once(const HttpRequest& request) override {
    return api_.answer_at_once(request);
  }
  HttpResponse transport_error(int status, const std::string& code,
                               const std::string& message) override {
    return api_.transport_error(status, code, message);
  }
  HttpResponse body_too_large(size_t limit_bytes) override {
    return api_.body_too_large(limit_bytes);
  }

 private:
  AdminApi& api_;
};

// The realtime WebSocket, answered by the communication module's service.
class RealtimePort final : public WebSocketPort {
 public:
  explicit RealtimePort(AdminApi& api) : api_(api) {}
  bool wants(const HttpRequest& head) const override {
    return head.path() == communication::kRealtimePath;
  }
  // The result is either an HTTP response that refuses the upgrade or the session of an admitted
  // socket.
  communication::RealtimeAdmission admit(const HttpRequest& head, bool secure) override {
    auto db = api_.pool().connection();
    // Without a database connection the service cannot decide, so the client gets a 503 that asks
    // it to come back in 5 seconds.
    if (!db) {
      HttpResponse busy =
          api_.transport_error(503, "DATABASE_UNAVAILABLE", "服务暂时不可用，请稍后重试");
      busy.set_header("Retry-After", "5");
      return busy;
    }
    auto decided =
        communication::RealtimeService::instance().admit(**db, api_.auth(), head, secure);
    // A refusal by the service becomes an ordinary HTTP error response; otherwise the variant
    // holds the session, which is moved out.
    if (auto* refused = std::get_if<ApiError>(&decided))
      return api_.transport_error(*refused);
    return std::get<std::shared_ptr<communication::RealtimeSession>>(std::move(decided));
  }
  void ended(const communication::RealtimeSession& session) override {
    communication::RealtimeService::instance().detach(session);
  }

 private:
  AdminApi& api_;
};

// Writes out only on success, so a refused value leaves the default in place. "12x", "0", "-3" and
// an empty text are refused, while " 5" and "+5" pass because strtoll accepts them.
bool parse_positive(const std::string& text, long long& out) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise refuse a good number.
  errno = 0;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value <= 0)
    return false;
  out = value;
  return true;
}

// Returns 1 so that main can report and leave in one statement. Usage mistakes exit with 2
// instead.
int fail(const std::string& message) {
  std::fprintf(stderr, "quvo-admin-server: %s\n", message.c_str());
  return 1;
}

// Reuses the stored pair across restarts, so a client that has accepted the certificate meets the
// same one again. If either file is missing both are made anew, because a key and a certificate
// only work as a pair.
std::expected<TlsFiles, std::string> loopback_certificate(const std::string& dir) {
  std::string cert_path = dir + "/tls-certificate.pem";
  std::string key_path = dir + "/tls-private-key.pem";
  if (!file_exists(cert_path) || !file_exists(key_path)) {
    auto made = crypto::make_loopback_certificate();
    if (!made)
      return std::unexpected(made.error());
    // The key goes first. If a first start stops between the two writes, the certificate is
    // missing and the next start makes a whole new pair.
    if (auto r = write_private_file(key_path, made->private_key); !r)
      return std::unexpected(r.error());
    if (auto r = write_private_file(cert_path, made->certificate); !r)
      return std::unexpected(r.error());
  }
  // Read from disk even when just made, so new and kept files take the same path and an unreadable
  // file stops the start.
  auto cert = read_file(cert_path);
  auto key = read_file(key_path);
  if (!cert)
    return std::unexpected(cert.error());
  if (!key)
    return std::unexpected(key.error());
  return TlsFiles{*cert, *key};
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:10337";
  std::string tls_listen = "127.0.0.1:10338";
  std::string store_listen = "127.0.0.1:10339";
  std::vector<std::string> store_origins;
  std::string data_dir;
  std::string seed;
  std::string admin_password;
  // The 0 in token_ttl and file_body_timeout means that the option was not given. A user cannot
  // pass 0 for them, since parse_positive refuses it.
  long long seed_scale = 240, token_ttl = 0, request_timeout = 20, body_limit = 2 * 1024 * 1024,
            upload_memory = 256 * 1024 * 1024, threads = 4, workers = 4, sign_in_workers = 2,
            queue_limit = 256, max_connections = 1024, file_body_timeout = 0, busy_timeout = 10000;
  bool access_log = false, verify_audit = false, verify_errors = false;
  bool test_control = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument by advancing the loop's own index, and fails when there is none. It
    // does not look at what it takes: "--data --seed demo" makes "--seed" the folder and then
    // fails on "demo".
    auto value = [&](std::string& out) {
      if (i + 1 >= argc)
        return false;
      out = argv[++i];
      return true;
    };
    // Fails for a missing value as well as for one that is not a positive number, and leaves out
    // alone in both cases.
    auto number = [&](long long& out) {
      std::string text;
      return value(text) && parse_positive(text, out);
    };
    bool ok = true;
    if (arg == "--listen")
      ok = value(listen);
    else if (arg == "--tls-listen")
      ok = value(tls_listen);
    else if (arg == "--object-store-listen")
      ok = value(store_listen);
    else if (arg == "--object-store-cors-origin") {
      // Each use of this option adds an origin, whereas a repeated --listen or --data keeps only
      // the last value.
      std::string origin;
      ok = value(origin);
      store_origins.push_back(origin);
    } else if (arg == "--data")
      ok = value(data_dir);
    else if (arg == "--seed")
      ok = value(seed) && seed == "demo";
    else if (arg == "--seed-scale")
      ok = number(seed_scale);
    else if (arg == "--admin-password")
      ok = value(admin_password);
    else if (arg == "--access-token-ttl")
      ok = number(token_ttl);
    else if (arg == "--request-timeout")
      ok = number(request_timeout);
    else if (arg == "--body-limit")
      ok = number(body_limit);
    else if (arg == "--upload-memory")
      ok = number(upload_memory);
    else if (arg == "--file-body-timeout")
      ok = number(file_body_timeout);
    else if (arg == "--threads")
      ok = number(threads) && threads <= 64;
    else if (arg == "--workers")
      ok = number(workers) && workers <= 256;
    else if (arg == "--sign-in-workers")
      ok = number(sign_in_workers) && sign_in_workers <= 64;
    else if (arg == "--queue-limit")
      ok = number(queue_limit);
    else if (arg == "--max-connections")
      ok = number(max_connections);
    else if (arg == "--busy-timeout")
      ok = number(busy_timeout) && busy_timeout <= 600000;
    else if (arg == "--test-control")
      test_control = true;
    else if (arg == "--access-log")
      access_log = true;
    else if (arg == "--verify-audit")
      verify_audit = true;
    else if (arg == "--verify-errors")
      verify_errors = true;
    else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else
      ok = false;
    // Options are checked as they are read, so a bad one ends the program before anything is
    // created on disk.
    if (!ok) {
      std::fprintf(stderr, "quvo-admin-server: invalid argument near \"%s\"\n%s", arg.c_str(),
                   kUsage);
      return 2;
    }
  }
  if (data_dir.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // This listener has no "off" form, unlike the other two, so its address must parse for the
  // server to start.
  auto plain = parse_endpoint(listen);
  if (!plain)
    return fail(plain.error());
  // Stays empty when the store is switched off, and that alone decides later whether the store is
  // started. The addresses are parsed before the data folder is made, so a mistyped one leaves no
  // folder behind.
  std::optional<Endpoint> store_endpoint;
  if (store_listen != "off") {
    auto parsed = parse_endpoint(store_listen);
    if (!parsed)
      return fail(parsed.error());
    store_endpoint = *parsed;
  }
  std::optional<Endpoint> tls;
  if (tls_listen != "off") {
    auto parsed = parse_endpoint(tls_listen);
    if (!parsed)
      return fail(parsed.error());
    tls = *parsed;
  }
  // The database and its journals hold hashes of passwords and tokens: owner only.
  ::umask(077);
  // EEXIST is the normal case on every start after the first. A folder that already exists keeps
  // the mode it has; 0700 applies only to one made here.
  if (::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("creating " + data_dir + ": " + std::strerror(errno));
  }

  AdminApiSettings settings;
  settings.data_dir = data_dir;
  // Turns seconds into milliseconds, so 900 becomes 900000. The 0 of an option that was not given
  // stays 0.
  settings.access_token_ttl_ms = token_ttl * 1000;
  settings.access_log = access_log;
  settings.verify_audit = verify_audit;
  settings.verify_errors = verify_errors;
  // The option check caps this at 600000, which fits an int.
  settings.busy_timeout_ms = static_cast<int>(busy_timeout);
  auto api = AdminApi::open(settings);
  if (!api)
    return fail(api.error());

  if (seed == "demo") {
    // The password is taken from the first source that has one: the option, the environment, the
    // file of an earlier start, and last a newly generated one.
    if (admin_password.empty()) {
      if (const char* env = std::getenv("QUVO_DEMO_ADMIN_PASSWORD"))
        admin_password = env;
    }
    std::string password_file = data_dir + "/demo-admin-password";
    if (admin_password.empty()) {
      if (auto stored = read_file(password_file)) {
        admin_password = *stored;
        // The file ends with the line break written below, which must not become part of the
        // password.
        while (!admin_password.empty() && admin_password.back() == '\n')
          admin_password.pop_back();
      }
    }
    if (admin_password.empty()) {
      // Only a generated password is written to the file; one given by option or environment is
      // not. It is stored before seeding, so if the seeding fails the next start finds the same
      // password.
      admin_password = generate_password();
      if (auto r = write_private_file(password_file, admin_password + "\n"); !r)
        return fail(r.error());
      std::printf("quvo-admin-server: demo administrator %s, password written to %s\n",
                  kDemoAdminEmail, password_file.c_str());
    }
    // This handle lives only for the seeding block and is gone before the server is created.
    auto db = (*api)->pool().connection();
    if (!db)
      return fail(db.error());
    // Asked before seed_demo runs, because its answer decides whether passwords for the other
    // accounts are made. A later start with --seed demo therefore leaves the existing password
    // files as they are.
    auto seeded = demo_seeded(**db);
    if (!seeded)
      return fail("demo seed: " + seeded.error());
    // The values are positional and must follow the field order of DemoSeedOptions. The auditor
    // password and both password maps stay empty when the data is already seeded.
    DemoSeedOptions options{admin_password, "", static_cast<int>(seed_scale), {}, data_dir, {}};
    if (!*seeded) {
      // The other demo accounts get passwords of their own, kept beside the administrator's.
      std::string accounts_file = data_dir + "/demo-account-passwords";
      options.auditor_password = generate_password();
      std::string lines = std::string(kDemoAuditorEmail) + " " + options.auditor_password + "\n";
      for (const auto& email : accounts::demo_administrator_emails()) {
        std::string password = generate_password();
        // The line is built before the password is moved into the map; the other way round the
        // file would get whatever the move left behind.
        lines += email + " " + password + "\n";
        options.account_passwords.emplace(email, std::move(password));
      }
      // Written before seed_demo runs, and a failure stops the start, so no demo account is
      // created with a password that nobody can look up.
      if (auto r = write_private_file(accounts_file, lines); !r)
        return fail(r.error());
      std::printf("quvo-admin-server: passwords of the other demo accounts written to %s\n",
                  accounts_file.c_str());
      // Payment passwords come from a generator of their own and go to a separate file, in the
      // same order of steps: build the lines, write the file, then seed.
      std::string payment_file = data_dir + "/demo-payment-passwords";
      std::string payment_lines;
      for (const auto& email : demo_payment_password_emails()) {
        std::string password = generate_payment_password();
        payment_lines += email + " " + password + "\n";
        options.payment_passwords.emplace(email, std::move(password));
      }
      if (auto r = write_private_file(payment_file, payment_lines); !r)
        return fail(r.error());
      std::printf("quvo-admin-server: demo payment passwords written to %s\n",
                  payment_file.c_str());
    }
    // Runs on every start with --seed demo, also when the records are already there; only the
    // password generation above is skipped then.
    if (auto r = seed_demo(**db, (*api)->auth(), options); !r)
      return fail("demo seed: " + r.error());
  }

  std::optional<TlsFiles> tls_files;
  // With --tls-listen off no certificate is read or made, and the server gets neither an endpoint
  // nor files for TLS.
  if (tls) {
    auto files = loopback_certificate(data_dir);
    if (!files)
      return fail(files.error());
    tls_files = std::move(*files);
  }
  HttpLimits limits;
  limits.read_timeout = std::chrono::seconds(request_timeout);
  // An idle connection is kept for at least a minute: the default request timeout of 20 gives 60,
  // and one of 90 gives 90.
  limits.idle_timeout = std::chrono::seconds(std::max<long long>(request_timeout, 60));
  limits.body_bytes = static_cast<size_t>(body_limit);
  limits.upload_memory_bytes = static_cast<size_t>(upload_memory);
  limits.workers = static_cast<int>(workers);
  limits.anonymous_workers = static_cast<int>(sign_in_workers);
  limits.queue_limit = static_cast<size_t>(queue_limit);
  limits.max_connections = static_cast<size_t>(max_connections);
  limits.file_body_timeout = std::chrono::seconds(file_body_timeout);
  // Bodies spooled to disk stay inside the data folder, under the same owner-only umask. As with
  // the data folder, one that is already there is accepted.
  limits.spool_dir = data_dir + "/spool";
  if (::mkdir(limits.spool_dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("creating " + limits.spool_dir + ": " + std::strerror(errno));
  // Both ports are declared before the server, which is given references to them. Locals are
  // destroyed in reverse order, so the server goes first and the AdminApi behind the ports goes
  // last.
  ApiPort port(**api);
  RealtimePort realtime(**api);
  auto server = HttpServer::create(port, *plain, tls, tls_files, limits, &realtime);
  if (!server)
    return fail(server.error());
  auto& realtime_service = communication::RealtimeService::instance();
  // Started before run accepts requests, so the service already has its events, pool and auth when
  // the first socket asks for admission.
  realtime_service.start((*api)->events(), (*api)->pool(), (*api)->auth());
  // Pending outbox events reach the bus within a second of being committed.
  system::OutboxDispatcher outbox((*api)->pool(), system::bus_delivery((*api)->events()),
                                  std::chrono::seconds(1));
  if (auto tls_port = (*server)->tls_port()) {
    std::string host = tls->host.find(':') == std::string::npos ? tls->host : "[" + tls->host + "]";
    realtime_service.set_websocket_url("wss://" + host + ":" + std::to_string(*tls_port) +
                                       communication::kRealtimePath);
  }
  // Declared outside the branch so that the control socket lives until main returns instead of
  // closing at the end of the if.
  std::unique_ptr<communication::TestControl> control;
  if (test_control) {
    auto started = communication::TestControl::start(data_dir + "/test-control.sock",
                                                     (*api)->pool(), (*api)->events());
    if (!started)
      return fail(started.error());
    control = std::move(*started);
  }
  // Held here for the same reason: the store has to stay up while run blocks below.
  std::unique_ptr<catalogue::materials::ObjectStore> store;
  if (store_endpoint) {
    auto files = FileStore::open(data_dir);
    if (!files)
      return fail(files.error());
    auto started = catalogue::materials::ObjectStore::start(
        {.listen = *store_endpoint, .extra_origins = store_origins}, std::move(*files),
        (*api)->pool());
    if (!started)
      return fail(started.error());
    store = std::move(*started);
    // Brackets an IPv6 host as above. The origin is set only after the start has succeeded,
    // because it uses the port that the store itself reports.
    std::string host = store_endpoint->host.find(':') == std::string::npos
                           ? store_endpoint->host
                           : "[" + store_endpoint->host + "]";
    catalogue::materials::set_store_origin("http://" + host + ":" + std::to_string(store->port()));
    std::printf("quvo-admin-server: object store on %s\n",
                catalogue::materials::store_origin().c_str());
  }
  std::printf("quvo-admin-server: listening on http://%s:%u\n", plain->host.c_str(),
              (*server)->plain_port());
  if (auto tls_port = (*server)->tls_port()) {
    std::printf("quvo-admin-server: listening on https://%s:%u\n", tls->host.c_str(), *tls_port);
  }
  // Standard output is fully buffered when it goes to a file or a pipe. Without the flush the
  // addresses above could stay unseen while run blocks, and a script waiting for them would hang.
  std::fflush(stdout);
  (*server)->run(static_cast<int>(threads));
  return 0;
}
