// libFuzzer target: any bytes through the sync ledger's reader; whatever decodes must write
// and read back to an equal ledger, so a saved ledger never turns unreadable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "DoredizAgent/Sync/SyncLedger.h"

using dorediz::agent::SyncLedger;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto ledger = SyncLedger::decode(bytes);
    if (!ledger) {
        return 0;
    }
    ledger->upgrade();
    const auto back = SyncLedger::decode(ledger->encoded());
    if (!back || !(*back == *ledger)) {
        __builtin_trap();
    }
    return 0;
}
