// libFuzzer target: any bytes through the JSON reader; whatever reads must print, and the
// printed text (compact and pretty) must read back to an equal value with an equal hash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Protocol/AgentResponse.h"
#include "DoredizAgent/Text/JSONValue.h"

using dorediz::agent::AgentError;
using dorediz::agent::AgentResponse;
using dorediz::agent::JSONValue;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto value = JSONValue::tryParse(bytes);
    if (!value) {
        return 0;
    }
    for (bool pretty : {false, true}) {
        const auto printed = value->print(pretty);
        if (!printed || printed->empty()) {
            __builtin_trap();
        }
        const auto back = JSONValue::tryParse(*printed);
        if (!back || !(*back == *value) || back->hash() != value->hash() ||
            back->text(pretty) != *printed) {
            __builtin_trap();
        }
    }
    // A model answer of any shape is read or refused, never more.
    try {
        const AgentResponse response = AgentResponse::parse(*value);
        if (response.items.size() != value->member("output")->array()->size()) {
            __builtin_trap();
        }
    } catch (const AgentError&) {
    }
    return 0;
}
