#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// The text a Google Sheets spreadsheet becomes for the agent: a title line, one section per
// visible sheet with its cells as a Markdown table, notes on what was left out, and the list
// of charts. Pure functions; any thread.
struct GoogleSheetText {
    // One sheet (tab) as read.
    struct Tab {
        std::string title;
        std::int64_t rowCount = 0;     // the grid's, not the filled rows
        std::int64_t columnCount = 0;
        std::vector<std::vector<std::string>> values;

        friend bool operator==(const Tab&, const Tab&) = default;
    };

    struct Chart {
        std::string title = "Chart";
        std::optional<std::string> type;
        std::string sheet;

        friend bool operator==(const Chart&, const Chart&) = default;
    };

    // The document's bounds: sheets with a section, and rows and columns read per sheet.
    static constexpr std::size_t maxTabs = 12;
    static constexpr std::int64_t maxRows = 300;
    static constexpr std::int64_t maxColumns = 30;

    static std::string markdown(std::string_view title, const std::vector<Tab>& tabs,
                                std::int64_t leftOut, const std::vector<Chart>& charts);
    // "Showing the first 300 of 1,234 rows and …", or nothing when nothing was cut.
    static std::optional<std::string> showing(std::int64_t rows, std::int64_t columns,
                                              std::int64_t readRows, std::int64_t readColumns);
    // 1234567 as "1,234,567".
    static std::string grouped(std::int64_t number);
    // The rows widened to the widest, each cell cleaned and escaped.
    static std::vector<std::vector<std::string>> table(
        const std::vector<std::vector<std::string>>& rows);

    // Every CR LF, then LF, then CR as one blank.
    static std::string cleaned(std::string_view text);
    // Cleaned, with "|" as "\|".
    static std::string escaped(std::string_view text);
    // A values-answer cell as text: TRUE/FALSE, whole numbers below 10^15 as digits, other
    // numbers as the shortest text that reads back the same, strings as they are.
    static std::string cellText(const JSONValue& value);
    // A values-answer row list as rows of cell texts (a row that is not an array is empty).
    static std::vector<std::vector<std::string>> rows(const JSONValue* values);
    // Trimmed of blanks and line breaks, or `fallback` when that leaves nothing.
    static std::string titleOr(const JSONValue* title, std::string_view fallback);
};

}  // namespace dorediz::agent
