// Test control for end-to-end runs only (--test-control): an owner-only Unix socket in the
// data folder that delivers notifications, sets the communication mode, drops sockets or
// revokes their access, and plays the other side of a conversation: "support-open"
// {businessNo, text?}, "counterpart-send" {conversationId, text, clientMessageId?} and
// "counterpart-read" {conversationId, readSequence}.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "auth_service.h"
#include "database.h"
#include "event_bus.h"

namespace quvo::server::communication {

class TestControl {
 public:
  static std::expected<std::unique_ptr<TestControl>, std::string> start(const std::string& path,
                                                                        DatabasePool& pool,
                                                                        EventBus& bus);
  virtual ~TestControl() = default;
};

// One command line as JSON, answered with one JSON line (exposed for tests).
std::string run_test_command(const std::string& line, Database& db, EventBus& bus);

}  // namespace quvo::server::communication
