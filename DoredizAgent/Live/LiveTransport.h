#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"

namespace dorediz::agent {

// The live writers. The raw value is the case name, which is also the request's "op".
enum class LiveWrite { shape, item, data, memory };

inline constexpr std::array<LiveWrite, 4> allLiveWrites{LiveWrite::shape, LiveWrite::item,
                                                        LiveWrite::data, LiveWrite::memory};

// "shape", "item", "data", "memory".
std::string_view rawValue(LiveWrite kind);
// Exactly one of the four raw values; nothing for any other text.
std::optional<LiveWrite> liveWrite(std::string_view raw);

// Every model question of the live follower: the live configuration, a batch of probability
// questions, and one writer's output. Each call is independent; the service behind it
// decides which models answer. Conformers hold no mutable state and may be called from
// several tasks at once; a task a conformer returns does not need the conformer to live on.
// Cancelling the token cancels the request.
class LiveTransport {
  public:
    virtual ~LiveTransport() = default;

    // The live configuration document, unchanged (LiveConfig checks its shape).
    virtual platform::Task<JSONValue> config(platform::CancelToken cancel = {}) const = 0;
    // The answers object: question id → {"noul": p} or {"choice": key, "probabilities": {…}}.
    virtual platform::Task<JSONValue> ask(JSONValue state, JSONValue questions,
                                          platform::CancelToken cancel = {}) const = 0;
    // The writer's answer, unchanged. `fields` matters to the item writer only.
    virtual platform::Task<JSONValue> write(LiveWrite kind, JSONValue content,
                                            std::vector<std::string> fields,
                                            platform::CancelToken cancel = {}) const = 0;
};

}  // namespace dorediz::agent
