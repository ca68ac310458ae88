/*
 * An in-memory CredentialStore that keeps secrets in a map keyed by (service, account). `open`
 * hands out Entry objects that refer back to the store. Each operation on an entry takes the
 * store's mutex, records the call, then returns the configured failure if one is set, and
 * otherwise reads or changes the map. Entries hold a reference to the store, so the store must
 * outlive them. Tests seed secrets with `put` and inspect them with `secret` and `calls`.
 */
#pragma once

// A credential store in memory for tests. It records every call as a line
// ("open ravelo openai_api_key", "get ravelo openai_api_key",
// "set ravelo openai_api_key", "delete ravelo openai_api_key"; secrets are
// never recorded), and a test can make each operation fail. Safe to use from
// several threads.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials.hpp"

namespace ravelo::testing {

class FakeCredentialStore final : public platform::CredentialStore {
 public:
  using Error = platform::CredentialError;

  // Failures to give from now on; nullopt: the operation works.
  void fail_open(std::optional<Error> e) {
    // A set failure stays in force for every later call until it is reset with nullopt.
    with_lock([&] { open_error_ = std::move(e); });
  }
  void fail_get(std::optional<Error> e) {
    with_lock([&] { get_error_ = std::move(e); });
  }
  void fail_set(std::optional<Error> e) {
    with_lock([&] { set_error_ = std::move(e); });
  }
  void fail_delete(std::optional<Error> e) {
    with_lock([&] { delete_error_ = std::move(e); });
  }

  // `put` and `secret` record no call, so `calls()` lists only what the code under test did.
  void put(const std::string& service, const std::string& account, std::string secret) {
    with_lock([&] { secrets_[{service, account}] = std::move(secret); });
  }
  std::optional<std::string> secret(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    const auto it = secrets_.find({service, account});
    if (it == secrets_.end()) return std::nullopt;
    return it->second;
  }
  // Returns a copy taken under the lock, so the caller's vector does not change as other threads
  // record.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::expected<std::unique_ptr<platform::CredentialEntry>, Error> open(std::string_view service,
                                                                        std::string_view account) override {
    std::lock_guard lock(mutex_);
    record("open", service, account);
    // The call is recorded before the failure check, so a failed open still appears in `calls()`.
    if (open_error_) return std::unexpected(*open_error_);
    // The entry keeps a reference to this store.
    return std::make_unique<Entry>(*this, std::string(service), std::string(account));
  }

 private:
  class Entry final : public platform::CredentialEntry {
   public:
    Entry(FakeCredentialStore& store, std::string service, std::string account)
        : store_(store), key_(std::move(service), std::move(account)) {}

    std::expected<std::string, Error> get_password() override {
      std::lock_guard lock(store_.mutex_);
      store_.record("get", key_.first, key_.second);
      // A configured failure wins even when a secret is stored for this key.
      if (store_.get_error_) return std::unexpected(*store_.get_error_);
      const auto it = store_.secrets_.find(key_);
      // A key with no secret gives a NoEntry error, not an empty string.
      if (it == store_.secrets_.end()) return std::unexpected(no_entry());
      return it->second;
    }
    std::expected<void, Error> set_password(std::string_view secret) override {
      std::lock_guard lock(store_.mutex_);
      store_.record("set", key_.first, key_.second);
      if (store_.set_error_) return std::unexpected(*store_.set_error_);
      // Setting a password replaces any earlier secret for the same pair.
      store_.secrets_[key_] = std::string(secret);
      return {};
    }
    std::expected<void, Error> delete_password() override {
      std::lock_guard lock(store_.mutex_);
      store_.record("delete", key_.first, key_.second);
      if (store_.delete_error_) return std::unexpected(*store_.delete_error_);
      // `erase` returns 0 when the key was absent, so deleting a missing secret gives NoEntry.
      if (store_.secrets_.erase(key_) == 0) return std::unexpected(no_entry());
      return {};
    }

   private:
    static Error no_entry() {
      return Error{Error::Kind::NoEntry, "No matching entry found in secure storage"};
    }
    FakeCredentialStore& store_;
    std::pair<std::string, std::string> key_;
  };

  template <class F>
  void with_lock(F&& f) {
    std::lock_guard lock(mutex_);
    f();
  }
  // Callers must already hold `mutex_`; every caller here calls it inside a locked section.
  void record(std::string_view op, std::string_view service, std::string_view account) {
    std::string line(op);
    line.append(" ").append(service).append(" ").append(account);
    calls_.push_back(std::move(line));
  }

  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
  std::vector<std::string> calls_;
  std::optional<Error> open_error_, get_error_, set_error_, delete_error_;
};

}  // namespace ravelo::testing
