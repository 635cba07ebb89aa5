#include "dorediz/Account/AuthSessionStore.h"

namespace dorediz::account {

using platform::Task;

Task<std::optional<AuthSession>> AuthSessionStore::read() {
    std::optional<std::string> data;
    readFailed_ = false;
    try {
        data = co_await secrets_.read(account_);
    } catch (const std::exception& e) {
        logger_.error("Keyring read failed: {}", e.what());
        readFailed_ = true;
        co_return std::nullopt;
    }
    if (!data) {
        co_return std::nullopt;
    }
    co_return AuthSession::decoded(*data);
}

Task<bool> AuthSessionStore::save(AuthSession session) {
    const std::optional<std::string> data = session.encoded();
    if (!data) {
        co_return false;
    }
    try {
        co_await secrets_.write(account_, *data);
    } catch (const std::exception& e) {
        logger_.error("Keyring write failed: {}", e.what());
        co_return false;
    }
    co_return true;
}

Task<void> AuthSessionStore::remove() {
    try {
        co_await secrets_.remove(account_);
    } catch (const std::exception& e) {
        logger_.error("Keyring removal failed: {}", e.what());
    }
}

}  // namespace dorediz::account
