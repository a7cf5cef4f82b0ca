// An in-memory credential store for tests: records what was done to it, can be told to fail,
// and answers either at once or only when the test delivers the answers, as a store behind a
// prompt would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "credential_store.h"

namespace quvo::testing {

class FakeCredentialStore final : public CredentialStore {
 public:
  std::map<std::string, std::string> secrets;  // by user
  std::vector<std::string> calls;
  std::optional<std::string> fail_check, fail_read, fail_write, fail_remove;
  bool answer_later = true;
  std::optional<std::string> service;  // when set, every key must use it

  std::expected<void, CredentialError> check_key(const CredentialKey& key) override {
    if (service) {
      EXPECT_EQ(key.service, *service);
    }
    calls.push_back("check " + key.user);
    if (fail_check) {
      return std::unexpected(CredentialError{*fail_check});
    }
    return {};
  }
  void read(const CredentialKey& key, CredentialDone<std::optional<std::string>> done) override {
    calls.push_back("read " + key.user);
    answer([this, user = key.user, done = std::move(done)] {
      if (fail_read) {
        done(std::unexpected(CredentialError{*fail_read}));
        return;
      }
      auto it = secrets.find(user);
      done(it == secrets.end() ? std::nullopt : std::optional<std::string>(it->second));
    });
  }
  void write(const CredentialKey& key, std::string secret, CredentialDone<void> done) override {
    calls.push_back("write " + key.user);
    answer([this, user = key.user, secret = std::move(secret), done = std::move(done)] {
      if (fail_write) {
        done(std::unexpected(CredentialError{*fail_write}));
        return;
      }
      secrets[user] = secret;
      done({});
    });
  }
  void remove(const CredentialKey& key, CredentialDone<CredentialDeleteOutcome> done) override {
    calls.push_back("remove " + key.user);
    answer([this, user = key.user, done = std::move(done)] {
      if (fail_remove) {
        done(std::unexpected(CredentialError{*fail_remove}));
        return;
      }
      done(secrets.erase(user) > 0 ? CredentialDeleteOutcome::deleted
                                   : CredentialDeleteOutcome::no_entry);
    });
  }

  std::size_t waiting() const { return answers_.size(); }
  // How deeply answers given at once were nested in one another.
  int deepest_answer = 0;
  // Gives the oldest waiting answer; false when none waits.
  bool deliver_one() {
    if (answers_.empty()) {
      return false;
    }
    auto next = std::move(answers_.front());
    answers_.pop_front();
    next();
    return true;
  }

 private:
  void answer(std::function<void()> result) {
    if (answer_later) {
      answers_.push_back(std::move(result));
    } else {
      ++depth_;
      deepest_answer = std::max(deepest_answer, depth_);
      result();
      --depth_;
    }
  }
  std::deque<std::function<void()>> answers_;
  int depth_ = 0;
};

}  // namespace quvo::testing
