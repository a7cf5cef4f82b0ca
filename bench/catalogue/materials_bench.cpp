// The material object store and validation: one upload of N MiB (an MP4 whose media data is
// padding) posted to the store, with its throughput and the server's peak memory growth while
// it streams, then the server's validation of it beside a plain SHA-256 of the same bytes in
// this process. The target: the growth does not follow the size. Not a test; prints figures.
//
//   quvo-catalogue-materials-bench --port P --store-port S --token T --server-pid PID --mib N
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "catalogue/materials_samples.h"
#include "crypto.h"
#include "test_support/http_test_client.h"

namespace {

using namespace quvo::server::testing;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Returns the number after "field:" in the process's /proc status, where memory sizes are in KiB:
// "VmRSS: 10240 kB" gives 10240, as atol skips the blanks and stops at the unit. Gives -1 when the
// file cannot be read or has no such field.
long status_kib(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The match is at the start of the line and includes the colon, so a longer field name with
    // the same beginning is not taken.
    if (line.rfind(field + ":", 0) == 0)
      return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// Creates an upload slot, posts the file to the store with the slot's form fields, asks for
// completion and polls until validation ends. Each step needs the reply of the one before. The
// exit code is 0 only when the upload reaches COMPLETED, 1 for a failed step and 2 for bad
// arguments.
int main(int argc, char** argv) {
  int port = 0, store_port = 0, pid = 0, mib = 10;
  std::string token;
  // Arguments are read as flag and value pairs. An unknown flag is passed over with its value, and
  // a last flag without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--port")
      port = std::atoi(argv[i + 1]);
    else if (arg == "--store-port")
      store_port = std::atoi(argv[i + 1]);
    else if (arg == "--token")
      token = argv[i + 1];
    else if (arg == "--server-pid")
      pid = std::atoi(argv[i + 1]);
    else if (arg == "--mib")
      mib = std::atoi(argv[i + 1]);
  }
  if (port == 0 || store_port == 0 || token.empty() || pid == 0) {
    std::fputs("usage: --port P --store-port S --token T --server-pid PID --mib N\n", stderr);
    return 2;
  }
  const size_t size = static_cast<size_t>(mib) * 1024 * 1024;
  std::string file = quvo::server::catalogue::materials::sample_mp4(60 * 600, 600);
  // Sized so that sample, 8-byte box header and padding come to exactly the declared size. If the
  // sample took 2,000 bytes of 10 MiB, the padding would be 10,485,760 - 2,000 - 8 = 10,483,752
  // bytes.
  size_t pad = size - file.size() - 8;
  // An MP4 box starts with its length, header included, as four bytes with the highest first. In
  // that example the length is 10,483,760, or 00 9F F8 30.
  file.push_back(static_cast<char>((pad + 8) >> 24));
  file.push_back(static_cast<char>(((pad + 8) >> 16) & 0xFF));
  file.push_back(static_cast<char>(((pad + 8) >> 8) & 0xFF));
  file.push_back(static_cast<char>((pad + 8) & 0xFF));
  file += "mdat";
  file.append(pad, '\x5A');

  Headers auth = {{"Authorization", "Bearer " + token}};
  // Copies the shared headers and adds a new key on each call, so creating and completing never
  // share one.
  auto with_key = [&] {
    Headers headers = auth;
    headers.emplace_back("Idempotency-Key", quvo::server::crypto::uuid_v4());
    return headers;
  };
  // The size is sent as a string, and it matches the file built above byte for byte.
  json body = {{"originalFilename", "bench.mp4"}, {"declaredMimeType", "video/mp4"},
               {"sizeBytes", std::to_string(size)}, {"title", "bench"},
               {"folderId", nullptr},              {"tags", json::array()}};
  auto slot = http_request(port, "POST", "/esports/v1/material-assets/uploads", with_key(), body.dump());
  if (slot.status != 201) {
    std::fprintf(stderr, "create upload: %d %s\n", slot.status, slot.body.c_str());
    return 1;
  }
  json data = slot.json()["data"];
  const std::string boundary = "----quvoBench";
  // The slot's own fields are sent back unchanged, ahead of the file part. The form is complete
  // before the clock starts, so building it is not timed.
  std::string form;
  for (const auto& [name, value] : data["fields"].items())
    form += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
            value.get<std::string>() + "\r\n";
  form += "--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"bench.mp4\"\r\n"
          "Content-Type: video/mp4\r\n\r\n" + file + "\r\n--" + boundary + "--\r\n";

  // Peak memory from here on: writing 5 to clear_refs resets VmHWM to the current RSS.
  { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }
  // Taken right after the peak is reset, so the difference from the later peak is the growth
  // during the post alone.
  long before = status_kib(pid, "VmRSS");
  auto start = Clock::now();
  auto stored = http_request(store_port, "POST", "/uploads",
                             {{"Content-Type", "multipart/form-data; boundary=" + boundary}}, form);
  double post_seconds = seconds_since(start);
  // Read before completion is requested, which keeps validation's memory out of the figure.
  long peak = status_kib(pid, "VmHWM");
  if (stored.status != 204) {
    std::fprintf(stderr, "store: %d %s\n", stored.status, stored.body.c_str());
    return 1;
  }
  std::string id = data["uploadId"];
  start = Clock::now();
  auto done = http_request(port, "POST", "/esports/v1/material-assets/uploads/" + id + "/complete",
                           with_key());
  std::string state;
  // The completion status does not change inside the loop, so a refused completion skips it and
  // leaves the state empty, which gives exit code 1. Otherwise the state leaving VALIDATING ends
  // it.
  while (done.status == 200) {
    state = http_request(port, "GET", "/esports/v1/material-assets/uploads/" + id, auth)
                .json()["data"]["status"];
    if (state != "VALIDATING")
      break;
    // The pause limits the load of polling; the validation time can therefore run over by about
    // one pause plus a request.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  double validate_seconds = seconds_since(start);
  start = Clock::now();
  // Hashes the file alone, without the form around it, as the yardstick for the validation time.
  std::string digest = quvo::server::crypto::sha256(file);
  double hash_seconds = seconds_since(start);
  std::printf(
      "%4d MiB: store %.0f MiB/s (%.2fs), server peak growth %ld KiB; validation %.3fs (%s) vs "
      "plain SHA-256 %.3fs (%zu-byte digest)\n",
      mib, mib / post_seconds, post_seconds, peak - before, validate_seconds, state.c_str(),
      hash_seconds, digest.size());
  return state == "COMPLETED" ? 0 : 1;
}
