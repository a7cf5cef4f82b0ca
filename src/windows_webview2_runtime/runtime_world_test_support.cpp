/*
 * Builds a miniature installed runtime on disk and hands out the context and services that the
 * tested code takes. The constructor creates the application-data folder and points the fake
 * environment at it; install, write_state and write_marker then lay files below root(), and state
 * and has_marker read them back. Sizes and digests in the metadata come from runtime_files, the
 * same list that install writes, so the two agree.
 */
#include "runtime_world_test_support.h"

#include <gtest/gtest.h>

#include "runtime_metadata_fixture.h"

namespace quvo::webview2::testing {

using nlohmann::ordered_json;

std::vector<RuntimeFile> runtime_files() {
  // The build writes the same files into the test cabinet.
  std::string dll;
  // 240 times 26 letters make 6,240 bytes; a change here has to be made in the cabinet too.
  for (int i = 0; i < 240; ++i) {
    dll += "abcdefghijklmnopqrstuvwxyz";
  }
  return {{"msedge.dll", dll},
          {"msedgewebview2.exe", std::string(300, 'x')},
          {"icudtl.dat", std::string(100, 'i')}};
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(std::span<const char>(bytes.data(), bytes.size()));
  return hash.finish_hex().value_or("");
}

// The scratch folder is declared before local_app_data_ and so already exists when its path is
// used here.
RuntimeWorld::RuntimeWorld() : local_app_data_(scratch_.path() / "Local App Data") {
  fs::create_directories(local_app_data_);
  environment.values[std::string(local_app_data_variable)] = local_app_data_;
  url = release_url(pinned_version, fixture_folder_name() + ".cab");
}

std::string RuntimeWorld::metadata_document() const {
  std::vector<CriticalFile> files;
  for (const RuntimeFile& file : runtime_files()) {
    files.push_back({file.path, file.content.size(), sha256_hex(file.content)});
  }
  return metadata_fixture(files, archive_size, archive_sha256).dump(2);
}

RuntimeMetadata RuntimeWorld::metadata() const {
  auto metadata = validate_runtime_metadata(metadata_document());
  // EXPECT does not end the function, so a refused document is reported and an empty metadata
  // returned.
  EXPECT_TRUE(metadata) << metadata.error();
  if (metadata) {
    // The repair tests serve the archive from a loopback server the validation would refuse.
    metadata->fixed_runtime.url = url;
  }
  return metadata.value_or(RuntimeMetadata{});
}

RuntimeContext RuntimeWorld::context() const {
  // The metadata is built anew on each call, so a test must change the archive fields or `url`
  // before it asks for a context.
  return RuntimeContext{metadata(), local_app_data_, root()};
}

fs::path RuntimeWorld::root() const {
  return local_app_data_ / "com.quvo.admin" / "webview2-runtime";
}

fs::path RuntimeWorld::runtime_dir(std::string_view folder) const {
  return versions() / std::string(folder) / "runtime";
}

void RuntimeWorld::install(std::string_view folder, std::string_view version) {
  const fs::path dir = runtime_dir(folder);
  fs::create_directories(dir);
  for (const RuntimeFile& file : runtime_files()) {
    write_text(dir / file.path, file.content);
  }
  const RuntimeMetadata pinned = metadata();
  // The version is the caller's, but digest and file list are the pinned ones, so a test can
  // install good files under a mismatched name.
  const InstalledRuntimeManifest manifest{1, std::string(version), "x64",
                                          pinned.fixed_runtime.sha256,
                                          pinned.fixed_runtime.critical_files};
  ASSERT_TRUE(write_json_atomically(files, dir / "quvo-webview2-runtime.json", to_json(manifest)));
}

void RuntimeWorld::write_state(const ordered_json& fields) {
  fs::create_directories(root());
  write_text(root() / "state.json", fields.dump(2));
}

void RuntimeWorld::write_marker(std::string_view version) {
  fs::create_directories(root());
  ASSERT_TRUE(write_candidate_marker(files, root(), version));
}

RuntimeState RuntimeWorld::state() const {
  auto state = parse_runtime_state(read_text(root() / "state.json"));
  EXPECT_TRUE(state) << state.error();
  return state.value_or(RuntimeState{});
}

bool RuntimeWorld::has_marker() const {
  return testing::exists(root() / "candidate.json");
}

RuntimeServices RuntimeWorld::services() {
  // Both callbacks capture this world, which must outlive them. A repair is only counted, not
  // carried out.
  return RuntimeServices{files, environment, processes,
                         [this](std::string_view line) { printed.emplace_back(line); },
                         [this](const RuntimeContext&) { ++repairs_started; }};
}

}  // namespace quvo::webview2::testing
