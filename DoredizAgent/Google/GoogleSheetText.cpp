/*
 * Renders spreadsheet data that has already been read as Markdown. Cell values first become plain
 * strings through rows(); markdown() then lays out each tab, using showing() for the note on cut
 * rows or columns and table() to even out and escape the cells. Titles and cells lose their line
 * breaks on the way, since one would split a heading or a table row. Nothing is kept between
 * calls.
 */
#include "DoredizAgent/Google/GoogleSheetText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "DoredizAgent/Google/GoogleChartData.h"
#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::agent {

namespace {

std::string quoted(std::string_view text) {
    return "\"" + GoogleSheetText::cleaned(text) + "\"";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace

std::string GoogleSheetText::cleaned(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR LF pair is consumed together, so "a\r\nb" becomes "a b" with one blank and not two.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else if (text[i] == '\r' || text[i] == '\n') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string GoogleSheetText::escaped(std::string_view text) {
    const std::string clean = cleaned(text);
    std::string out;
    out.reserve(clean.size());
    for (const char c : clean) {
        // An unescaped bar would end the cell in a Markdown table and shift the rest of the row.
        if (c == '|') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string GoogleSheetText::cellText(const JSONValue& value) {
    if (auto flag = value.boolean()) {
        return *flag ? "TRUE" : "FALSE";
    }
    if (const std::string* text = value.string()) {
        return *text;
    }
    if (auto number = value.number()) {
        const double d = *number;
        // Below 10^15 a double holds whole numbers exactly and the cast cannot overflow, so 3.0
        // gives "3". Larger and fractional values go to to_chars: 0.1 gives "0.1" and 10^15 gives
        // "1e+15".
        if (std::trunc(d) == d && std::fabs(d) < 1e15) {
            return std::to_string(static_cast<std::int64_t>(d));
        }
        char buffer[64];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
        // to_chars writes no terminating zero, so the string is built from the two ends.
        return ec == std::errc() ? std::string(buffer, end) : std::string();
    }
    // Null, arrays and objects leave the cell empty.
    return {};
}

std::vector<std::vector<std::string>> GoogleSheetText::rows(const JSONValue* values) {
    std::vector<std::vector<std::string>> out;
    const JSONValue::Array* list = values ? values->array() : nullptr;
    if (!list) {
        return out;
    }
    out.reserve(list->size());
    for (const JSONValue& row : *list) {
        std::vector<std::string> cells;
        if (const JSONValue::Array* items = row.array()) {
            cells.reserve(items->size());
            for (const JSONValue& cell : *items) {
                cells.push_back(cellText(cell));
            }
        }
        // Pushed even when the row was not an array, so that the rows after it keep their
        // positions.
        out.push_back(std::move(cells));
    }
    return out;
}

std::string GoogleSheetText::titleOr(const JSONValue* title, std::string_view fallback) {
    const std::string* text = title ? title->string() : nullptr;
    const std::string_view trimmed = text ? text::trimmed(*text) : std::string_view();
    // `trimmed` still points into the JSON text, so the result is copied out. The fallback is
    // returned as given, without trimming.
    return std::string(trimmed.empty() ? fallback : trimmed);
}

std::string GoogleSheetText::grouped(std::int64_t number) {
    // The magnitude as unsigned: -2^63 has none as a signed value.
    const std::uint64_t magnitude =
        number < 0 ? ~static_cast<std::uint64_t>(number) + 1 : static_cast<std::uint64_t>(number);
    const std::string digits = std::to_string(magnitude);
    std::string out = number < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits still to come are a multiple of three. In 1234567 that is
        // before the 2 (six left) and the 5 (three left); the i > 0 test stops 123456 from
        // starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

std::optional<std::string> GoogleSheetText::showing(std::int64_t rows, std::int64_t columns,
                                                    std::int64_t readRows,
                                                    std::int64_t readColumns) {
    std::vector<std::string> parts;
    // A grid over the limit is not enough for a note: the rows read must also have reached it. A
    // 1,000-row grid with 40 rows read says nothing, as the data ended before the limit; with 300
    // read it says "the first 300 of 1,000 rows". Columns follow the same rule.
    if (rows > maxRows && readRows >= maxRows) {
        parts.push_back("the first " + grouped(maxRows) + " of " + grouped(rows) + " rows");
    }
    if (columns > maxColumns && readColumns >= maxColumns) {
        parts.push_back("the first " + grouped(maxColumns) + " of " + grouped(columns) +
                        " columns");
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    std::string out = "Showing " + parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        out += " and " + parts[i];
    }
    return out + ".";
}

std::vector<std::vector<std::string>> GoogleSheetText::table(
    const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::vector<std::string>> out;
    if (rows.empty()) {
        return out;
    }
    // Starts at 1 so that a table made of empty rows still has a column.
    std::size_t width = 1;
    for (const auto& row : rows) {
        width = std::max(width, row.size());
    }
    out.reserve(rows.size());
    for (const auto& row : rows) {
        // Cells beyond the end of a short row stay empty strings: next to a three-cell row, {"a"}
        // becomes {"a", "", ""}.
        std::vector<std::string> cells(width);
        for (std::size_t i = 0; i < row.size(); ++i) {
            cells[i] = escaped(row[i]);
        }
        out.push_back(std::move(cells));
    }
    return out;
}

std::string GoogleSheetText::markdown(std::string_view title, const std::vector<Tab>& tabs,
                                      std::int64_t leftOut, const std::vector<Chart>& charts) {
    std::vector<std::string> lines{"# " + cleaned(title) + " (Google Sheets)"};
    for (const Tab& tab : tabs) {
        lines.emplace_back();
        lines.push_back("## Sheet " + quoted(tab.title));
        // Rows can differ in length, so the longest one tells whether reading reached the column
        // limit.
        std::size_t longest = 0;
        for (const auto& row : tab.values) {
            longest = std::max(longest, row.size());
        }
        if (auto note = showing(tab.rowCount, tab.columnCount,
                                static_cast<std::int64_t>(tab.values.size()),
                                static_cast<std::int64_t>(longest))) {
            lines.push_back(std::move(*note));
        }
        lines.emplace_back();
        // The empty case is settled here because table() returns no rows at all for it.
        lines.push_back(tab.values.empty() ? "(empty)"
                                           : GoogleChartData::markdownTable(table(tab.values)));
    }
    if (leftOut > 0) {
        lines.emplace_back();
        // The singular has its own wording; larger counts are grouped, and zero adds no line.
        lines.push_back(leftOut == 1 ? "1 more sheet was left out."
                                     : grouped(leftOut) + " more sheets were left out.");
    }
    if (!charts.empty()) {
        lines.emplace_back();
        lines.push_back("## Charts");
        for (const Chart& chart : charts) {
            lines.push_back("- " + quoted(chart.title) + " " +
                            (chart.type ? "(" + *chart.type + " chart)" : "(chart)") +
                            " on sheet " + quoted(chart.sheet));
        }
    }
    return joined(lines);
}

}  // namespace dorediz::agent
