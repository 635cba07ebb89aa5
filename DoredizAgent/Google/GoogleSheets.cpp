// The Sheets calls of the Google client: a spreadsheet as Markdown and linked chart data.
#include <algorithm>
#include <map>

#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/Google/GoogleSheetText.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Task;

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Range = GoogleChartData::GridRange;

// The answer holds only the fields named here. A member that sheetMarkdownWith() reads but this
// list lacks would look missing, and its default would be used silently.
constexpr std::string_view markdownFields =
    "?fields=properties(title),sheets(properties(sheetId,title,index,hidden,"
    "gridProperties(rowCount,columnCount)),charts(chartId,spec))";
// Leaves out hidden, index and grid sizes, because chartSectionWith() looks through all sheets in
// whatever order they come.
constexpr std::string_view chartFields =
    "?fields=properties(title),sheets(properties(sheetId,title),charts(chartId,spec))";

// Ends without a slash or a query, so callers can append either a field list or a further path.
std::string spreadsheetURL(const GoogleClient& client, std::string_view id) {
    return client.hosts.sheets + "/v4/spreadsheets/" + GoogleClient::encoded(id);
}

std::string valuesURL(const GoogleClient& client, std::string_view id,
                      const std::vector<std::string>& ranges) {
    // FORMATTED_VALUE asks for cells as the sheet displays them. The answer lists its ranges in
    // the order requested here, and valuesOf() relies on that to find them by position.
    std::string url = spreadsheetURL(client, id) + "/values:batchGet?valueRenderOption=FORMATTED_VALUE";
    for (const std::string& range : ranges) {
        url += "&ranges=" + GoogleClient::encoded(range);
    }
    return url;
}

// Returns a reference, so the stand-by empty array has to be static. Otherwise the result points
// into `value` and is good only as long as that lives.
const JSONValue::Array& arrayOr(const JSONValue* value) {
    static const JSONValue::Array none;
    const JSONValue::Array* list = value ? value->array() : nullptr;
    return list ? *list : none;
}

std::string stringOr(const JSONValue* value) {
    const std::string* text = value ? value->string() : nullptr;
    return text ? *text : std::string();
}

// A member read as an integer; out of 64-bit range counts as missing.
std::optional<std::int64_t> integerAt(const JSONValue* object, std::string_view name) {
    // Accepts a null object, so callers can pass on the result of a failed lookup without testing
    // it first.
    const JSONValue* member = object ? object->member(name) : nullptr;
    return member ? member->integer() : std::nullopt;
}

// The n-th entry's "values" rows of a batchGet answer.
Rows valuesOf(const JSONValue& answer, std::size_t n) {
    const JSONValue::Array& entries = arrayOr(answer.member("valueRanges"));
    // An answer with fewer entries than ranges asked for gives empty rows, not an out-of-range
    // access.
    if (n >= entries.size()) {
        return {};
    }
    return GoogleSheetText::rows(entries[n].member("values"));
}

// Takes its arguments by value: they then live in the coroutine's frame and outlast each
// suspension. It makes one request for the structure and, if there are cells to read, a second one
// for all tabs together.
Task<std::string> sheetMarkdownWith(GoogleClient client, GoogleFile file, CancelToken cancel) {
    const std::string base = spreadsheetURL(client, file.id);
    const JSONValue book =
        co_await client.getJSON(base + std::string(markdownFields), file.id, cancel);

    // Pointers into `book`, which stays unchanged until the coroutine ends. Sorting them puts the
    // sheets in order without moving any JSON.
    std::vector<const JSONValue*> visible;
    for (const JSONValue& sheet : arrayOr(book.member("sheets"))) {
        const JSONValue* properties = sheet.member("properties");
        const JSONValue* hidden = properties ? properties->member("hidden") : nullptr;
        // Only an explicit true hides a sheet; a missing or non-boolean member leaves it visible.
        if (!(hidden && hidden->boolean() == std::optional<bool>(true))) {
            visible.push_back(&sheet);
        }
    }
    auto indexOf = [](const JSONValue* sheet) {
        return integerAt(sheet->member("properties"), "index").value_or(0);
    };
    // Sheets without an index count as 0, and the stable sort keeps those with equal indexes in
    // the order of the answer.
    std::stable_sort(visible.begin(), visible.end(),
                     [&](const JSONValue* a, const JSONValue* b) { return indexOf(a) < indexOf(b); });

    std::vector<GoogleSheetText::Tab> tabs;
    std::vector<std::string> ranges;
    std::vector<std::size_t> rangeTabs;
    for (std::size_t i = 0; i < visible.size() && i < GoogleSheetText::maxTabs; ++i) {
        const JSONValue* properties = visible[i]->member("properties");
        const JSONValue* grid = properties ? properties->member("gridProperties") : nullptr;
        GoogleSheetText::Tab tab;
        tab.title = stringOr(properties ? properties->member("title") : nullptr);
        tab.rowCount = integerAt(grid, "rowCount").value_or(0);
        tab.columnCount = integerAt(grid, "columnCount").value_or(0);
        // A sheet without grid cells, such as one that holds just a chart, has no range to ask
        // for. It still gets its tab, which prints as "(empty)".
        if (tab.rowCount >= 1 && tab.columnCount >= 1) {
            // The range is clipped to the grid as well as to the limits: a grid of 1,000 rows and
            // 8 columns asks for 300 rows and 8 columns.
            const Range range{0, 0, std::min(tab.rowCount, GoogleSheetText::maxRows), 0,
                              std::min(tab.columnCount, GoogleSheetText::maxColumns)};
            ranges.push_back(*range.r1c1(tab.title));
            // Stored before the tab is pushed, so tabs.size() is the index this tab will get. With
            // cells in the first and third tab only, rangeTabs is {0, 2}, which leads the second
            // range back to the third tab.
            rangeTabs.push_back(tabs.size());
        }
        tabs.push_back(std::move(tab));
    }
    // Counts visible sheets past the limit: 15 visible ones leave 3 out. Hidden sheets are not
    // mentioned.
    const auto leftOut = static_cast<std::int64_t>(visible.size() - tabs.size());

    if (!ranges.empty()) {
        const JSONValue values =
            co_await client.getJSON(valuesURL(client, file.id, ranges), file.id, cancel);
        for (std::size_t n = 0; n < rangeTabs.size(); ++n) {
            Rows rows = valuesOf(values, n);
            GoogleSheetText::Tab& tab = tabs[rangeTabs[n]];
            // Never more than was asked for, whatever the answer holds.
            const auto height = static_cast<std::size_t>(std::min(tab.rowCount, GoogleSheetText::maxRows));
            const auto width = static_cast<std::size_t>(std::min(tab.columnCount, GoogleSheetText::maxColumns));
            if (rows.size() > height) {
                rows.resize(height);
            }
            for (auto& row : rows) {
                if (row.size() > width) {
                    row.resize(width);
                }
            }
            // rowCount and columnCount keep the full grid's size, because showing() compares them
            // with what was read here.
            tab.values = std::move(rows);
        }
    }

    std::vector<GoogleSheetText::Chart> charts;
    // Goes through all visible sheets, not just those with a tab, so charts on a sheet beyond
    // maxTabs are still listed.
    for (const JSONValue* sheet : visible) {
        const JSONValue* properties = sheet->member("properties");
        const std::string sheetTitle = stringOr(properties ? properties->member("title") : nullptr);
        for (const JSONValue& chart : arrayOr(sheet->member("charts"))) {
            static const JSONValue emptySpec{JSONValue::Object{}};
            const JSONValue* spec = chart.member("spec");
            // A chart without a spec is listed too: the empty object makes titleOr() fall back to
            // "Chart".
            if (!spec) {
                spec = &emptySpec;
            }
            charts.push_back(GoogleSheetText::Chart{
                GoogleSheetText::titleOr(spec->member("title"), "Chart"),
                GoogleChartData::chartType(*spec), sheetTitle});
        }
    }

    const JSONValue* bookProperties = book.member("properties");
    std::string title = stringOr(bookProperties ? bookProperties->member("title") : nullptr);
    // The spreadsheet's own title wins; the name Drive reported is used only when that is empty.
    if (title.empty()) {
        title = file.name;
    }
    co_return GoogleSheetText::markdown(title, tabs, leftOut, charts);
}

// `book` is a reference and is read again after the request, so the caller must keep it alive
// until the task finishes. chartDataWith() does so through its map, chartSectionOwning() through
// its own frame.
Task<GoogleChartData::Section> chartSectionWith(GoogleClient client,
                                                GoogleSlidesDeck::LinkedChart chart,
                                                std::string spreadsheet, const JSONValue& book,
                                                CancelToken cancel) {
    const JSONValue::Array& sheets = arrayOr(book.member("sheets"));
    std::map<std::int64_t, std::string> titles;
    const JSONValue* spec = nullptr;
    bool found = false;
    for (const JSONValue& sheet : sheets) {
        const JSONValue* properties = sheet.member("properties");
        // Titles are collected for all sheets, and the loop goes on after the chart is found,
        // because a chart may draw its data from a sheet other than the one it sits on.
        titles[integerAt(properties, "sheetId").value_or(0)] =
            stringOr(properties ? properties->member("title") : nullptr);
        for (const JSONValue& candidate : arrayOr(sheet.member("charts"))) {
            const JSONValue* id = candidate.member("chartId");
            // The first chart with the identifier settles the search, even if it has no spec. That
            // case then fails below just like a chart that was not found.
            if (!found && id && id->wholeInteger() == std::optional<std::int64_t>(chart.chartID)) {
                found = true;
                spec = candidate.member("spec");
            }
        }
    }
    if (!spec) {
        throw GoogleAPIError::badResponse("chart " + std::to_string(chart.chartID));
    }
    const std::vector<Range> ranges = GoogleChartData::sourceRanges(*spec);
    if (ranges.empty()) {
        throw GoogleAPIError::badResponse("the chart's ranges");
    }
    std::vector<std::string> texts;
    for (const Range& range : ranges) {
        // The range names its sheet by number, but the request needs the title. A number that the
        // spreadsheet does not list is an error, since leaving out one range would give an
        // incomplete table.
        const auto title = titles.find(range.sheetID);
        if (title == titles.end()) {
            throw GoogleAPIError::badResponse("sheet " + std::to_string(range.sheetID));
        }
        auto text = range.r1c1(title->second);
        if (!text) {
            // Bounds past 64 bits name no cells Google could give.
            throw GoogleAPIError::badResponse("the chart's ranges");
        }
        texts.push_back(std::move(*text));
    }
    const JSONValue values =
        co_await client.getJSON(valuesURL(client, spreadsheet, texts), spreadsheet, cancel);
    std::vector<std::pair<Range, Rows>> pairs;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // Pairs each range with the entry at the same position in the answer. A missing entry
        // contributes empty rows.
        pairs.emplace_back(ranges[i], valuesOf(values, i));
    }
    GoogleChartData::Section section;
    section.rows = GoogleChartData::table(pairs);
    // A table without rows is treated as a failure, which chartDataWith() counts as a missing
    // chart.
    if (section.rows.empty()) {
        throw GoogleAPIError::badResponse("the chart's values");
    }
    // The title comes from the chart's spec if it has one, then from the deck's link, and finally
    // is "Chart".
    section.title = GoogleSheetText::titleOr(spec->member("title"), "");
    if (section.title.empty()) {
        section.title = chart.title.value_or("Chart");
    }
    section.type = GoogleChartData::chartType(*spec);
    const JSONValue* properties = book.member("properties");
    section.spreadsheet = stringOr(properties ? properties->member("title") : nullptr);
    // Names the sheet of the first source range, which need not be the one the chart sits on. The
    // lookup cannot add an entry, as each range's sheet was found in the map above.
    section.sheet = titles[ranges.front().sheetID];
    section.slide = chart.slide;
    co_return section;
}

// Owns the spreadsheet answer in its frame while chartSectionWith() works on a reference to it.
Task<GoogleChartData::Section> chartSectionOwning(GoogleClient client,
                                                  GoogleSlidesDeck::LinkedChart chart,
                                                  std::string spreadsheet, JSONValue book,
                                                  CancelToken cancel) {
    co_return co_await chartSectionWith(std::move(client), std::move(chart),
                                        std::move(spreadsheet), book, std::move(cancel));
}

Task<std::optional<GoogleChartData>> chartDataWith(GoogleClient client, GoogleSlidesDeck deck,
                                                   std::string deckFile,
                                                   std::set<std::string> spreadsheets,
                                                   CancelToken cancel) {
    // No linked charts gives no result at all, unlike a deck whose charts all failed, which still
    // gets a document with a count of missing ones.
    if (deck.linkedCharts.empty()) {
        co_return std::nullopt;
    }
    // Three kinds of memory save requests: answers by spreadsheet, spreadsheets whose request
    // failed, and finished sections by chart. Inserting into a std::map leaves its other elements
    // in place, so a reference to a stored answer stays valid.
    std::map<std::string, JSONValue> books;
    std::set<std::string> failed;
    std::map<std::string, GoogleChartData::Section> read;
    bool signedOut = false;
    std::int64_t missing = 0;
    std::vector<GoogleChartData::Section> sections;

    for (const GoogleSlidesDeck::LinkedChart& chart : deck.linkedCharts) {
        const std::string& id = chart.spreadsheetID;
        // A chart is skipped without a request if its spreadsheet is not in the given set or has
        // failed before, or once sign-in is lost or the work is cancelled. Skipped charts still
        // count as missing.
        if (!spreadsheets.count(id) || signedOut || failed.count(id) || cancel.isCancelled()) {
            ++missing;
            continue;
        }
        const std::string key = id + "#" + std::to_string(chart.chartID);
        if (auto cached = read.find(key); cached != read.end()) {
            // The slide is what differs between uses of one chart. A chart on slides 2 and 5 is
            // read once but gets two sections, each with its own slide.
            GoogleChartData::Section copy = cached->second;
            copy.slide = chart.slide;
            sections.push_back(std::move(copy));
            continue;
        }
        std::exception_ptr failure;
        try {
            auto book = books.find(id);
            if (book == books.end()) {
                try {
                    JSONValue answer = co_await client.getJSON(
                        spreadsheetURL(client, id) + std::string(chartFields), id, cancel);
                    book = books.emplace(id, std::move(answer)).first;
                } catch (...) {
                    // Marks the whole spreadsheet as failed, so its other charts do not repeat the
                    // request. An error further down, in chartSectionWith(), costs only the chart
                    // at hand.
                    failed.insert(id);
                    throw;
                }
            }
            GoogleChartData::Section section =
                co_await chartSectionWith(client, chart, id, book->second, cancel);
            read.emplace(key, section);
            sections.push_back(std::move(section));
        } catch (const GoogleAPIError& e) {
            ++missing;
            // Once set, this stays set: after an unauthorized answer the remaining charts that are
            // not yet skipped for another reason are counted as missing without being tried.
            signedOut = signedOut || e.kind() == GoogleAPIError::Kind::unauthorized;
        } catch (...) {
            // Other exceptions do not leave the loop either, so sections read earlier are still
            // delivered. After a cancellation, the check at the top skips the remaining charts.
            ++missing;
        }
    }
    GoogleChartData out;
    // Each linked chart has by now added either a section or one to `missing`, so the two counts
    // add up to the number of linked charts.
    out.markdown = GoogleChartData::document(deckFile, sections, missing);
    out.charts = static_cast<std::int64_t>(sections.size());
    out.missing = missing;
    co_return out;
}

}  // namespace

Task<std::string> GoogleClient::sheetMarkdown(GoogleFile file, CancelToken cancel) const {
    // Passes a copy of the client, so the task does not depend on this object staying alive.
    return sheetMarkdownWith(*this, std::move(file), std::move(cancel));
}

Task<GoogleChartData::Section> GoogleClient::chartSection(GoogleSlidesDeck::LinkedChart chart,
                                                          std::string spreadsheet, JSONValue book,
                                                          CancelToken cancel) const {
    // Goes through the owning variant because `book` is a parameter here and would be gone when
    // this function returns, possibly before the task is done.
    return chartSectionOwning(*this, std::move(chart), std::move(spreadsheet), std::move(book),
                              std::move(cancel));
}

Task<std::optional<GoogleChartData>> GoogleClient::chartData(GoogleSlidesDeck deck,
                                                             std::string deckFile,
                                                             std::set<std::string> spreadsheets,
                                                             CancelToken cancel) const {
    // The deck is moved into the task, which walks its chart list across many suspensions.
    return chartDataWith(*this, std::move(deck), std::move(deckFile), std::move(spreadsheets),
                         std::move(cancel));
}

}  // namespace dorediz::agent
