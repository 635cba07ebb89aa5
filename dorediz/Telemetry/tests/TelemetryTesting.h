#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dorediz/Telemetry/TelemetryEvent.h"

namespace dorediz::Telemetry::testing {

// One edge case of an event table: the case, its name and its properties as JSON text.
struct EventRow {
    std::string label;
    Event event;
    std::string name;
    std::string json;
};

inline void expectRows(const std::vector<EventRow>& rows) {
    for (const EventRow& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.event.name(), row.name);
        EXPECT_EQ(row.event.properties().dump(), row.json);
    }
}

}  // namespace dorediz::Telemetry::testing
