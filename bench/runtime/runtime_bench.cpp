// The runtime manager's costs on this machine:
// - a candidate start (decision, then promotion at the ready event) over a runtime of the
//   pinned file sizes, against one SHA-256 pass over the same files (target: at most 1.1x);
// - the decision of a second launch while the first is booting, warm;
// - the peak memory of a download from a loopback server, 30 MB against 300 MB (target: flat
//   within 32 MiB), each in its own child process so that one peak cannot hide another.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "runtime_metadata_fixture.h"
#include "runtime_repair.h"
#include "runtime_selection.h"
#include "testing/loopback_server.h"

namespace {

using namespace quvo::webview2;
using Clock = std::chrono::steady_clock;

// Builds a runtime tree of patterned files in a scratch folder and times work on it, then measures
// download memory in child processes. main writes the files, whose digests go into both the
// metadata document and the installed manifest, and points the environment at the tree. The steps
// depend on each other: the candidate marker leads to the timed selection and promotion, and the
// state left behind is edited into a boot in progress for the second launch. The downloads share
// only the scratch folder with the rest.
const std::string pinned(quvo::webview2::testing::fixture_version);

struct File {
  std::string path;
  std::uint64_t size;
};
// Together 359,028,208 bytes, which each hashing pass in main reads.
const std::vector<File> runtime_files = {
    {"msedge.dll", 342'089'544}, {"msedgewebview2.exe", 4'477'256}, {"icudtl.dat", 12'461'408}};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes `size` bytes of a pattern and returns their digest.
std::string write_pattern(const fs::path& path, std::uint64_t size, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> piece(1 << 20);
  Sha256 hash;
  // The last piece may be short: 4,477,256 bytes make four pieces of 1,048,576 and one of 282,952.
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - done));
    for (std::size_t i = 0; i < n; ++i) {
      // The offset in the whole file drives the pattern, and the seed picks the shift, so main's
      // seeds 1, 2 and 3 give the three files different contents.
      piece[i] = static_cast<char>((done + i) * 2654435761u >> (seed % 8));
    }
    out.write(piece.data(), static_cast<std::streamsize>(n));
    hash.update(std::span<const char>(piece.data(), n));
    done += n;
  }
  return hash.finish_hex().value_or("");
}

// Digest of the bytes pattern_byte gives for offsets 0 to size - 1. It runs inside the measured
// child, so it hashes through one 64 KiB buffer whatever the size and adds no memory that grows
// with the download.
std::string pattern_digest(std::uint64_t size) {
  Sha256 hash;
  std::vector<char> piece(1 << 16);
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - done));
    for (std::size_t i = 0; i < n; ++i) {
      piece[i] = static_cast<char>(quvo::plugins::testing::pattern_byte(done + i));
    }
    hash.update(std::span<const char>(piece.data(), n));
    done += n;
  }
  return hash.finish_hex().value_or("");
}

RuntimeServices services() {
  return RuntimeServices{system_file_system(), system_environment(), system_processes(),
                         [](std::string_view line) {
                           std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()),
                                        line.data());
                         },
                         [](const RuntimeContext&) {}};
}

// One download in a child process; its peak resident set in KiB.
long download_peak_kib(const fs::path& dir, std::uint64_t size) {
  const pid_t child = ::fork();
  // The child leaves through ::_exit, so it does not reach the wait below or flush stdio text
  // inherited from the parent a second time.
  if (child == 0) {
    // The server lives in the child too, so its memory is part of the measured peak; the reply
    // names a byte count instead of holding a body.
    quvo::plugins::testing::LoopbackServer server([size](const auto&) {
      quvo::plugins::testing::Reply reply;
      reply.generated_bytes = static_cast<std::size_t>(size);
      return reply;
    });
    FixedRuntimeMetadata fixed;
    fixed.archive_size = size;
    fixed.sha256 = pattern_digest(size);
    fixed.url = server.url("/archive.cab");
    RepairServices repair{
        system_file_system(),
        system_tool_runner(),
        []() -> std::expected<std::unique_ptr<quvo::plugins::http::HttpClient>, std::string> {
          return quvo::plugins::http::make_http_client(
              quvo::plugins::http::HttpClientOptions{{}, std::string(download_user_agent)});
        },
        [](std::function<void()> task) { task(); },
        system_tool_path,
        DownloadSettings{},
        {}};
    const fs::path archive = dir / ("download-" + std::to_string(size) + ".cab");
    auto done = download_runtime_archive(repair, fixed, archive);
    fs::remove(archive);
    ::_exit(done ? 0 : 1);
  }
  int status = 0;
  // wait4 reports the usage of this one child; RUSAGE_CHILDREN would give the largest peak among
  // all children waited for so far.
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quvo-runtime-bench <scratch folder>\n");
    return 2;
  }
  const fs::path base = fs::absolute(argv[1]);
  // Everything already in the folder given is deleted, so it must hold nothing worth keeping.
  fs::remove_all(base);
  const fs::path local_app_data = base / "Local App Data";
  const fs::path root = local_app_data / "com.quvo.admin" / "webview2-runtime";
  const fs::path runtime = root / "versions" / pinned / "runtime";
  fs::create_directories(runtime);

  std::vector<CriticalFile> files;
  unsigned seed = 0;
  for (const File& file : runtime_files) {
    files.push_back({file.path, file.size, write_pattern(runtime / file.path, file.size, ++seed)});
  }
  const std::string archive_digest(64, 'a');
  const std::string document =
      quvo::webview2::testing::metadata_fixture(files, 307'241'094, archive_digest).dump(2);
  const InstalledRuntimeManifest manifest{1, pinned, "x64", archive_digest, files};
  if (!write_json_atomically(system_file_system(), runtime / "quvo-webview2-runtime.json",
                             to_json(manifest))) {
    std::fprintf(stderr, "cannot write the manifest\n");
    return 1;
  }
  // The selection is given no path, so the variable has to be set before it runs.
  system_environment().set(local_app_data_variable, local_app_data);

  // Warm the cache with one pass, then time the baseline pass.
  for (int pass = 0; pass < 2; ++pass) {
    const auto start = Clock::now();
    for (const CriticalFile& file : files) {
      static_cast<void>(sha256_file_hex(system_file_system(), runtime / file.path));
    }
    if (pass == 1) {
      const double baseline = seconds_since(start);
      // Written after the baseline is taken and before the candidate clock starts, so it counts in
      // neither.
      if (!write_candidate_marker(system_file_system(), root, pinned)) {
        return 1;
      }
      auto runtime_services = services();
      const auto candidate_start = Clock::now();
      auto boot = select_webview2_runtime(runtime_services, document);
      // Any other outcome would put a different path's time under the candidate's name.
      if (!boot || !boot->selection || boot->selection->kind != RuntimeSelectionKind::candidate) {
        std::fprintf(stderr, "the candidate was not chosen\n");
        return 1;
      }
      // The boot is moved away here, so it must not be read afterwards.
      promote_runtime_on_ready(runtime_services, std::move(*boot));
      const double candidate = seconds_since(candidate_start);
      std::printf("one SHA-256 pass over %zu files: %.3f s\n", files.size(), baseline);
      std::printf(
          "candidate start, decision + promotion: %.3f s (%.2fx the pass; target <= 1.10x)\n",
          candidate, candidate / baseline);
    }
  }

  // A second launch while the first boots: the attempt is alive, the active version verifies.
  RuntimeState state = read_runtime_state(system_file_system(), root);
  // The attempt is recorded under the parent's process id, a process other than this one that is
  // normally alive during the run.
  state.boot_attempt = BootAttempt{pinned, static_cast<std::uint32_t>(::getppid()), 1};
  if (!write_runtime_state(system_file_system(), root, state)) {
    return 1;
  }
  auto runtime_services = services();
  const auto second_start = Clock::now();
  auto second = select_webview2_runtime(runtime_services, document);
  const double second_launch = seconds_since(second_start);
  std::printf("second launch, decision (warm): %.3f s, %s\n", second_launch,
              second && second->selection ? "active chosen" : "nothing chosen");

  const long small = download_peak_kib(base, 30'000'000);
  const long large = download_peak_kib(base, 300'000'000);
  std::printf(
      "download peak RSS: 30 MB %ld KiB, 300 MB %ld KiB (difference %ld KiB; target "
      "within 32768)\n",
      small, large, large - small);
  fs::remove_all(base);
  // Only a failed download fails the run here; a missed target shows in the printed figures alone.
  return small < 0 || large < 0 ? 1 : 0;
}
