/*
 * Turns a write kind into its text and back; parsing compares the text with rawValue of each
 * listed kind, so both directions share one set of names and need an exact match.
 */
#include "DoredizAgent/Live/LiveTransport.h"

namespace dorediz::agent {

std::string_view rawValue(LiveWrite kind) {
    switch (kind) {
        case LiveWrite::shape:
            return "shape";
        case LiveWrite::item:
            return "item";
        case LiveWrite::data:
            return "data";
        case LiveWrite::memory:
            break;
    }
    return "memory";
}

std::optional<LiveWrite> liveWrite(std::string_view raw) {
    for (LiveWrite kind : allLiveWrites) {
        if (raw == rawValue(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

}  // namespace dorediz::agent
