#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/runtime/Task.h"

namespace dorediz::platform {

// The store is locked, gone or refused: callers fail closed and never fall back to a file.
class SecretStoreError : public std::runtime_error {
  public:
    explicit SecretStoreError(const std::string& message, int code = 0)
        : std::runtime_error(message), code_(code) {}
    // The store's own error code (libsecret's), 0 when it gave none.
    int code() const noexcept { return code_; }

  private:
    int code_ = 0;
};

// Where keys and tokens live: the desktop's secret service, never a settings file. Names are
// the settings' own ("dev.openaiKey"). Main thread.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // No value when nothing is stored under `name`.
    virtual Task<std::optional<std::string>> read(std::string name) = 0;
    virtual Task<void> write(std::string name, std::string secret) = 0;
    virtual Task<void> remove(std::string name) = 0;
};

// Secrets for this process's life only, for tests and until the secret service is wired.
class InMemorySecretStore final : public SecretStore {
  public:
    Task<std::optional<std::string>> read(std::string name) override {
        std::lock_guard lock(mutex_);
        const auto it = secrets_.find(name);
        co_return it == secrets_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    Task<void> write(std::string name, std::string secret) override {
        std::lock_guard lock(mutex_);
        secrets_[std::move(name)] = std::move(secret);
        co_return;
    }
    Task<void> remove(std::string name) override {
        std::lock_guard lock(mutex_);
        secrets_.erase(name);
        co_return;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::string> secrets_;
};

}  // namespace dorediz::platform
