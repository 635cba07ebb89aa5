// libFuzzer target: any bytes as one line and as a whole conversation log. The quick reader
// must give the general reader's answer; an entry that reads must write and read back equal;
// a whole file reads at most one entry per line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "DoredizAgent/Chat/ConversationLog.h"

using dorediz::agent::ConversationLog;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto quick = ConversationLog::decode(bytes);
    const auto general = ConversationLog::decodeGeneral(bytes);
    if (quick != general) {
        __builtin_trap();
    }
    if (quick) {
        const std::string line = ConversationLog::line(*quick);
        if (line.find('\n') != std::string::npos || ConversationLog::decode(line) != quick ||
            ConversationLog::decodeGeneral(line) != quick) {
            __builtin_trap();
        }
    }

    const auto entries = ConversationLog::read(bytes);
    const auto lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    if (entries.size() > lines) {
        __builtin_trap();
    }
    return 0;
}
