/*
 * Maps an optional conversation entry to one of the six visibility sources. sourceOf compares the
 * entry's source text with the agent's Source constants, and the constructor hands the resulting
 * case to RawEnum, which keeps it as the index into raws.
 */
#include "dorediz/Telemetry/TelemetryEnums.h"

#include "DoredizAgent/Protocol/ConversationEntry.h"

namespace dorediz::Telemetry {

namespace {

VisibilitySource::Case sourceOf(const dorediz::agent::ConversationEntry* entry) {
    using Source = dorediz::agent::ConversationEntry::Source;
    // Has to come first, since the checks below read through the pointer.
    if (!entry) {
        return VisibilitySource::hand;
    }
    if (!entry->source) {
        return VisibilitySource::agent;
    }
    const std::string& source = *entry->source;
    if (source == Source::user) {
        return VisibilitySource::user;
    }
    if (source == Source::watcher) {
        return VisibilitySource::watcher;
    }
    if (source == Source::remote) {
        return VisibilitySource::remote;
    }
    if (source == Source::app) {
        return VisibilitySource::app;
    }
    return VisibilitySource::hand;
}

}  // namespace

VisibilitySource::VisibilitySource(const dorediz::agent::ConversationEntry* entry)
    : RawEnum(sourceOf(entry)) {}

}  // namespace dorediz::Telemetry
