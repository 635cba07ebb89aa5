/*
 * Turns a chart spec and the cell values behind it into Markdown. sourceRanges walks the spec for
 * grid ranges, r1c1 writes a range in the form used to ask for its cells, table lays the fetched
 * values side by side as columns, and document joins the finished sections. Escaping happens once,
 * in table; markdownTable and document insert the rows as they are. Limits on depth, columns and
 * rows bound the work for odd or huge specs.
 */
#include "DoredizAgent/Google/GoogleChartData.h"

#include <algorithm>
#include <limits>

#include "DoredizAgent/Google/GoogleSheetText.h"
#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::agent {

namespace {

using Range = GoogleChartData::GridRange;
using Rows = std::vector<std::vector<std::string>>;

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Signed overflow is undefined in C++, so the builtin detects it and the caller decides what an
// unrepresentable sum means: fromJSON clamps, r1c1 gives up.
std::optional<std::int64_t> plus(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return std::nullopt;
    }
    return sum;
}

// end − start, saturated: a span too long for 64 bits is as long as one can be.
std::int64_t span(std::int64_t start, std::int64_t end) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(end, start, &out)) {
        // For example, from -1 to the largest index does not fit, and the span becomes int64Max.
        return end > start ? int64Max : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

std::optional<std::int64_t> integerMember(const JSONValue& object, std::string_view name) {
    const JSONValue* member = object.member(name);
    return member ? member->integer() : std::nullopt;
}

// Names starting "domain", then "series", then the rest; byte order within each.
int keyGroup(const std::string& name) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (name.rfind("domain", 0) == 0) {
        return 0;
    }
    return name.rfind("series", 0) == 0 ? 1 : 2;
}

// Walks depth first. Objects and arrays each use up a level: the spec is level 0, and values at
// level 32 are no longer looked at, which bounds the recursion.
void search(const JSONValue& value, int depth, std::vector<Range>& out) {
    if (depth >= GoogleChartData::maxDepth) {
        return;
    }
    if (const JSONValue::Object* object = value.object()) {
        if (const JSONValue* source = value.member("sourceRange"); source && source->object()) {
            if (const JSONValue* sources = source->member("sources")) {
                if (const JSONValue::Array* list = sources->array()) {
                    for (const JSONValue& item : *list) {
                        // fromJSON never fails, so an entry that is not an object is added as the
                        // default range.
                        const Range range = Range::fromJSON(item);
                        // Keeps the first occurrence, so the order of discovery is the order of
                        // the result. The comparison covers the sheet and all four bounds.
                        if (std::find(out.begin(), out.end(), range) == out.end()) {
                            out.push_back(range);
                        }
                    }
                }
            }
        }
        // Three passes over the same members put domains before series at every level without
        // building a sorted copy. sourceRange is left out because it was read just above.
        for (int group = 0; group < 3; ++group) {
            for (const auto& [name, member] : *object) {
                if (name != "sourceRange" && keyGroup(name) == group) {
                    search(member, depth + 1, out);
                }
            }
        }
    } else if (const JSONValue::Array* array = value.array()) {
        for (const JSONValue& item : *array) {
            search(item, depth + 1, out);
        }
    }
}

}  // namespace

// A default end is counted from the start: startRowIndex 500 without an end gives rows 500 to
// 1500. An end that is present is taken as it stands, even when it lies before the start.
Range Range::fromJSON(const JSONValue& json) {
    Range out;
    if (!json.object()) {
        return out;
    }
    out.sheetID = integerMember(json, "sheetId").value_or(0);
    out.startRow = integerMember(json, "startRowIndex").value_or(0);
    out.startColumn = integerMember(json, "startColumnIndex").value_or(0);
    // A default end past 2^63 stops at the largest index there is.
    out.endRow = integerMember(json, "endRowIndex")
                     .value_or(plus(out.startRow, defaultRows).value_or(int64Max));
    out.endColumn = integerMember(json, "endColumnIndex")
                        .value_or(plus(out.startColumn, defaultColumns).value_or(int64Max));
    return out;
}

// Converts 0-based, end-exclusive bounds to 1-based, inclusive ones. The starts gain one and the
// ends keep their number: rows 0 to 10 and columns 1 to 3 become R1C2:R10C3. Only the starts can
// overflow. A quote in the title is doubled, so Bob's is written 'Bob''s'.
std::optional<std::string> Range::r1c1(std::string_view sheet) const {
    const auto firstRow = plus(startRow, 1);
    const auto firstColumn = plus(startColumn, 1);
    if (!firstRow || !firstColumn) {
        return std::nullopt;
    }
    std::string title;
    for (const char c : sheet) {
        title += c;
        if (c == '\'') {
            title += '\'';
        }
    }
    return "'" + title + "'!R" + std::to_string(*firstRow) + "C" + std::to_string(*firstColumn) +
           ":R" + std::to_string(endRow) + "C" + std::to_string(endColumn);
}

// The rule under the header has as many cells as the first row, which is why the rows must be
// rectangular.
std::string GoogleChartData::markdownTable(const Rows& rows) {
    if (rows.empty()) {
        return {};
    }
    auto line = [](const std::vector<std::string>& cells) {
        std::string out = "|";
        for (const std::string& cell : cells) {
            out += " " + cell + " |";
        }
        return cells.empty() ? std::string("|  |") : out;
    };
    std::string out = line(rows[0]) + "\n|";
    for (std::size_t i = 0; i < rows[0].size(); ++i) {
        out += "---|";
    }
    for (std::size_t r = 1; r < rows.size(); ++r) {
        out += "\n" + line(rows[r]);
    }
    return out;
}

// The member's name gives the type, so "pieChart" becomes "pie". "basicChart" covers several kinds
// and is refined by its chartType: "STEPPED_AREA" becomes "stepped area". Without a usable
// chartType it falls back to "basic".
std::optional<std::string> GoogleChartData::chartType(const JSONValue& spec) {
    const JSONValue::Object* object = spec.object();
    if (!object) {
        return std::nullopt;
    }
    static constexpr std::string_view suffix = "Chart";
    for (const auto& [name, member] : *object) {
        if (name.size() < suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        if (name == "basicChart") {
            if (const std::string* type = member.stringMember("chartType"); type && !type->empty()) {
                std::string out = text::lowercased(*type);
                std::replace(out.begin(), out.end(), '_', ' ');
                return out;
            }
        }
        const std::string stem = name.substr(0, name.size() - suffix.size());
        // A member called just "Chart" ends the search with no type; later members are not tried.
        if (stem.empty()) {
            return std::nullopt;
        }
        return text::lowercased(stem);
    }
    return std::nullopt;
}

std::vector<Range> GoogleChartData::sourceRanges(const JSONValue& spec) {
    std::vector<Range> out;
    search(spec, 0, out);
    return out;
}

// Ranges are read in the given order and each adds its columns to the right of the earlier ones.
// Ranges after the column limit is reached are ignored.
Rows GoogleChartData::table(const std::vector<std::pair<GridRange, Rows>>& pairs) {
    std::vector<std::vector<std::string>> columns;
    for (const auto& [range, values] : pairs) {
        if (columns.size() >= maxTableColumns) {
            break;
        }
        const std::int64_t rowSpan = span(range.startRow, range.endRow);
        const std::int64_t columnSpan = span(range.startColumn, range.endColumn);
        // Rows 0 to 1 and columns 1 to 5 give spans 1 and 4, so the four cells are stacked as one
        // column. A single cell has a column span of 1 and takes the ordinary path below.
        if (rowSpan == 1 && columnSpan >= 2) {
            // Along one row: its cells are one column.
            if (!values.empty() && !values[0].empty()) {
                columns.push_back(values[0]);
            }
            continue;
        }
        // Rows may differ in length, so the longest sets the width and shorter ones are padded
        // with empty cells below.
        std::size_t width = 0;
        for (const auto& row : values) {
            width = std::max(width, row.size());
        }
        if (width == 0) {
            continue;
        }
        // Takes no more columns than the range names or the values hold: a span of 3 over values 2
        // wide gives 2. Raising the span to at least 1 first keeps a negative one from turning
        // into a huge unsigned number.
        const auto wanted = static_cast<std::uint64_t>(std::max<std::int64_t>(columnSpan, 1));
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(width, wanted));
        for (std::size_t j = 0; j < k && columns.size() < maxTableColumns; ++j) {
            std::vector<std::string> column;
            column.reserve(std::min(values.size(), maxTableRows));
            for (const auto& row : values) {
                if (column.size() == maxTableRows) {
                    break;
                }
                column.push_back(j < row.size() ? row[j] : std::string());
            }
            columns.push_back(std::move(column));
        }
    }
    if (columns.size() > maxTableColumns) {
        columns.resize(maxTableColumns);
    }
    std::size_t height = 0;
    for (const auto& column : columns) {
        height = std::max(height, column.size());
    }
    // The row case above pushes its cells uncut, so the row limit has to be applied here as well.
    height = std::min(height, maxTableRows);
    Rows out;
    out.reserve(height);
    // Turns the columns into rows. Filling short columns with empty cells gives every row the same
    // width, as markdownTable needs. With no columns the height is 0 and the table is empty.
    for (std::size_t r = 0; r < height; ++r) {
        std::vector<std::string> row;
        row.reserve(columns.size());
        for (const auto& column : columns) {
            row.push_back(r < column.size() ? GoogleSheetText::escaped(column[r]) : std::string());
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Names and titles go through cleaned before they join a heading or a quoted phrase, while
// deckFile and the chart type are inserted as given. The rows must already be escaped.
std::string GoogleChartData::document(std::string_view deckFile,
                                      const std::vector<Section>& sections,
                                      std::int64_t missing) {
    std::string out = "# Chart data for " + std::string(deckFile) + ", from Google Sheets\n";
    for (const Section& section : sections) {
        out += "\n## Slide " + std::to_string(section.slide) + ": " +
               GoogleSheetText::cleaned(section.title) + " " +
               (section.type ? "(" + *section.type + " chart)" : "(chart)") + "\n";
        out += "From \"" + GoogleSheetText::cleaned(section.spreadsheet) + "\", sheet \"" +
               GoogleSheetText::cleaned(section.sheet) + "\".\n\n";
        out += markdownTable(section.rows) + "\n";
    }
    // A count of zero or less leaves the sentence out. One gives "1 linked chart", two gives "2
    // linked charts".
    if (missing > 0) {
        out += "\n" + std::to_string(missing) + " linked chart" + (missing == 1 ? "" : "s") +
               " could not be read: the sheet was not shared with dorediz.\n";
    }
    return out;
}

}  // namespace dorediz::agent
