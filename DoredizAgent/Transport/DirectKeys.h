#pragma once

#include <string>
#include <string_view>

#include "platform/runtime/SecretStore.h"

namespace dorediz::agent {

// The direct transports' and the classifier gate's keys, by their names in the secret store.
struct DirectKeys {
    static constexpr std::string_view openAI = "dev.openaiKey";
    static constexpr std::string_view anthropic = "dev.anthropicKey";
    static constexpr std::string_view zan = "dev.zanKey";

    // The stored key, or the empty text when none is stored (which the transports refuse as
    // "no API key"). A store that cannot be read fails. `store` must outlive the task.
    static platform::Task<std::string> read(platform::SecretStore& store, std::string name) {
        auto key = co_await store.read(std::move(name));
        co_return key.value_or(std::string());
    }
};

}  // namespace dorediz::agent
