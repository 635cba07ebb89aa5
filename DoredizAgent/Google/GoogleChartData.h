#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// The data behind a deck's linked Sheets charts, as one Markdown document for the agent.
struct GoogleChartData {
    // A range without an end is this long and wide; the spec search and the table stop at
    // these bounds.
    static constexpr std::int64_t defaultRows = 1000;
    static constexpr std::int64_t defaultColumns = 26;
    static constexpr int maxDepth = 32;
    static constexpr std::size_t maxTableColumns = 64;
    static constexpr std::size_t maxTableRows = 201;

    // One chart's part of the document.
    struct Section {
        std::int64_t slide = 0;
        std::string title;
        std::optional<std::string> type;
        std::string spreadsheet;
        std::string sheet;  // of the chart's first source range
        std::vector<std::vector<std::string>> rows;  // rectangular, cleaned and escaped

        friend bool operator==(const Section&, const Section&) = default;
    };

    // A Sheets grid range: 0-based, ends exclusive.
    struct GridRange {
        std::int64_t sheetID = 0;
        std::int64_t startRow = 0;
        std::int64_t endRow = defaultRows;
        std::int64_t startColumn = 0;
        std::int64_t endColumn = defaultColumns;

        // Missing, mistyped or out-of-range members take their defaults; never fails.
        static GridRange fromJSON(const JSONValue& json);
        // "'Sheet'!R1C1:R10C2" on the sheet titled `sheet`; nothing when a bound does not fit
        // in 64 bits.
        std::optional<std::string> r1c1(std::string_view sheet) const;

        friend bool operator==(const GridRange&, const GridRange&) = default;
    };

    std::string markdown;
    std::int64_t charts = 0;
    std::int64_t missing = 0;

    friend bool operator==(const GoogleChartData&, const GoogleChartData&) = default;

    // "| a | b |" lines with the "|---|" rule after the first; no final LF. Rows are taken
    // as given: rectangular and escaped.
    static std::string markdownTable(const std::vector<std::vector<std::string>>& rows);
    // "pie", "column", "stepped area"…: from the spec's first member ending in "Chart".
    static std::optional<std::string> chartType(const JSONValue& spec);
    // The spec's distinct source ranges, domains before series, at most 32 levels down.
    static std::vector<GridRange> sourceRanges(const JSONValue& spec);
    // Each range's values as columns side by side, at most 64 × 201, cleaned and escaped.
    static std::vector<std::vector<std::string>> table(
        const std::vector<std::pair<GridRange, std::vector<std::vector<std::string>>>>& pairs);
    // The whole document (a field and a function cannot share the name `markdown`).
    static std::string document(std::string_view deckFile, const std::vector<Section>& sections,
                                std::int64_t missing);
};

}  // namespace dorediz::agent
