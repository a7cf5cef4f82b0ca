// Runs the credential store's operations and the remembered sign-in bodies to their answers,
// for tests that check what was answered rather than when.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "credential_store.h"
#include "remembered_login.h"

namespace quvo::testing {

// Gives one waiting answer; false when no answer can come any more.
using TurnLoop = std::function<bool()>;

// Hands `start` a callback that stores the answer in a local, then turns the loop until that local
// is filled. An answer given inside `start` itself is found at once, so `turn` is not called at
// all. `Result` has to be a `std::expected` whose error type can be default-constructed, because
// the give-up path builds one.
template <class Result, class Start>
Result await_answer(Start start, const TurnLoop& turn) {
  std::optional<Result> result;
  // The callback writes into this stack frame, so `turn` may return false only once no answer can
  // still arrive.
  start([&result](Result got) { result = std::move(got); });
  while (!result && turn()) {
  }
  // `ADD_FAILURE` marks the test as failed without leaving the function, so a value must still be
  // returned; a default error keeps the caller from reading a success.
  if (!result) {
    ADD_FAILURE() << "the call never answered";
    return Result(std::unexpected(typename Result::error_type{}));
  }
  return std::move(*result);
}

// Turns the callback style of the store and of the remembered sign-in bodies into plain return
// values. Each method names the result type its callback receives and passes the same `turn_` on
// to `await_answer`.
class BlockingCalls {
 public:
  explicit BlockingCalls(TurnLoop turn) : turn_(std::move(turn)) {}

  std::expected<void, CredentialError> write(CredentialStore& store, const CredentialKey& key,
                                             std::string secret) const {
    // Capturing by reference works because `await_answer` runs the lambda before it returns. The
    // lambda moves `secret` away, so it can be run only once.
    return await_answer<std::expected<void, CredentialError>>(
        [&](auto done) { store.write(key, std::move(secret), done); }, turn_);
  }
  std::expected<std::optional<std::string>, CredentialError> read(CredentialStore& store,
                                                                  const CredentialKey& key) const {
    // Two layers come back: the outer one is an error, the inner one tells a stored secret from
    // none. With the fake store a user without an entry gives a success holding nullopt.
    return await_answer<std::expected<std::optional<std::string>, CredentialError>>(
        [&](auto done) { store.read(key, done); }, turn_);
  }
  std::expected<CredentialDeleteOutcome, CredentialError> remove(CredentialStore& store,
                                                                 const CredentialKey& key) const {
    return await_answer<std::expected<CredentialDeleteOutcome, CredentialError>>(
        [&](auto done) { store.remove(key, done); }, turn_);
  }

  auto read_remembered_login(const remembered_login::Environment& env, std::string_view caller,
                             std::string_view address, std::string_view account) const {
    // The views are passed on uncopied; they stay valid during the wait because the caller's
    // arguments live until this call returns.
    return await_answer<std::expected<std::optional<remembered_login::RememberedLogin>,
                                      remembered_login::Sentence>>(
        [&](auto done) {
          remembered_login::read_remembered_login(env, caller, address, account, done);
        },
        turn_);
  }
  auto save_remembered_login(const remembered_login::Environment& env, std::string_view caller,
                             std::string_view address, std::string_view account,
                             std::string_view password) const {
    return await_answer<std::expected<void, remembered_login::Sentence>>(
        [&](auto done) {
          remembered_login::save_remembered_login(env, caller, address, account, password, done);
        },
        turn_);
  }
  auto clear_remembered_login(const remembered_login::Environment& env, std::string_view caller,
                              std::string_view address, std::string_view account) const {
    return await_answer<std::expected<void, remembered_login::Sentence>>(
        [&](auto done) {
          remembered_login::clear_remembered_login(env, caller, address, account, done);
        },
        turn_);
  }
  auto list_remembered_accounts(const remembered_login::Environment& env, std::string_view caller,
                                std::string_view address,
                                const std::vector<std::string>& accounts) const {
    return await_answer<std::expected<std::vector<remembered_login::RememberedAccount>,
                                      remembered_login::Sentence>>(
        [&](auto done) {
          remembered_login::list_remembered_accounts(env, caller, address, accounts, done);
        },
        turn_);
  }

 private:
  TurnLoop turn_;
};

}  // namespace quvo::testing
