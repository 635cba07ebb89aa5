// libFuzzer target: speech-service frames through the parser and the turn assembler.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "DoredizCore/Listening/MuseServerMessage.h"
#include "DoredizCore/Listening/MuseTurnAssembler.h"

using dorediz::core::MuseServerMessage;
using dorediz::core::MuseTurnAssembler;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The streaming reader and a parsed document must agree on every message.
    const auto parsed = MuseServerMessage::parse(input);
    const auto doc = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_discarded() && MuseServerMessage::fromObject(doc) != parsed)
        __builtin_trap();
    if (doc.is_discarded() && parsed)
        __builtin_trap();

    // Each line is one frame of a connection, in both assembler modes.
    for (const bool speakers : {false, true}) {
        MuseTurnAssembler assembler(size % 7 == 0 ? -1.5 : 2.0, speakers);
        std::size_t start = 0;
        while (start <= input.size()) {
            std::size_t end = input.find('\n', start);
            if (end == std::string_view::npos)
                end = input.size();
            if (const auto message = MuseServerMessage::parse(input.substr(start, end - start))) {
                for (const auto& event : assembler.handle(*message)) {
                    if (const auto* f =
                            std::get_if<dorediz::core::MuseEvent::Final>(&event.value)) {
                        if (f->turn.end < f->turn.start || f->turn.text.empty())
                            __builtin_trap();
                    }
                }
            }
            start = end + 1;
        }
        assembler.flush();
        if (assembler.openTurnCount() != 0)
            __builtin_trap();
    }
    return 0;
}
