// The local object store the console posts material files to, straight from the browser
// engine: a form POST with the fields of a signed upload policy, its file streamed to the
// quarantine folder. It also serves public assets at their stable addresses.
//
// Thread contract: start() opens the listener and runs it on one thread of its own until the
// store is destroyed; it reads and writes the database through the pool on that thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "database.h"
#include "file_store.h"
#include "http_server.h"

namespace quvo::server::catalogue::materials {

// Every answer of the store carries this origin (the shell's pages), or one of the extra ones
// when the request came from it.
inline constexpr const char* kShellOrigin = "quvo://localhost";

struct ObjectStoreOptions {
  Endpoint listen;
  std::vector<std::string> extra_origins;
  int read_timeout_seconds = 60;
};

class ObjectStore {
 public:
  static std::expected<std::unique_ptr<ObjectStore>, std::string> start(
      const ObjectStoreOptions& options, FileStore files, DatabasePool& pool);
  virtual ~ObjectStore() = default;
  virtual uint16_t port() const = 0;
};

}  // namespace quvo::server::catalogue::materials
