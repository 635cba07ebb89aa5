#pragma once

// The example deck for the Slides and Sheets tests: ten slides, three charts linked from two
// spreadsheets (one of them on slides 2 and 5), served by the stand-in's Slides and Sheets
// routes.
#include <string>

#include "DoredizAgent/tests/GoogleTesting.h"
#include "tools/google-standin/SlidesSheetsStandin.h"

namespace dorediz::agent::testing {

using tools::SlidesSheetsStandin;
using Route = SlidesSheetsStandin::Route;

// The eight signature bytes are what the thumbnail tests need for a picture to be accepted. The
// name behind them makes each picture different, so a mix-up between slides shows.
inline std::string pngOf(const std::string& name) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + "picture of " + name;
}

// `'Sheet'!…` as Sheets writes a source range.
inline JSONValue gridRange(int sheet, int row0, int row1, int column0, int column1) {
    // Positions count from zero and the ends are exclusive: gridRange(0, 0, 5, 1, 2) is B1:B5 on
    // sheet 0.
    return JSONValue(JSONValue::Object{{"sheetId", JSONValue(sheet)},
                                       {"startRowIndex", JSONValue(row0)},
                                       {"endRowIndex", JSONValue(row1)},
                                       {"startColumnIndex", JSONValue(column0)},
                                       {"endColumnIndex", JSONValue(column1)}});
}

// The JSON below repeats these IDs literally, since a raw string cannot take in a constant.
// Changing one here alone would break the links.
inline constexpr const char* exampleDeckID = "1DeckOfTenSlides000000";
inline constexpr const char* salesID = "1SalesSpreadsheet00000";
inline constexpr const char* costsID = "1CostsSpreadsheet00000";

// Slide n is page "p<n>". Chart 101 (Sales) is on slides 2 and 5, chart 202 (Sales) on
// slide 7, chart 303 (Costs) inside a group on slide 9. Slide 4 is skipped.
inline std::string exampleDeckJSON() {
    // c1 has blanks and a newline around its title and is expected back as "Revenue", while c2
    // links the same chart without a title. c4 sits in a group, so it is found only by descending
    // into the children.
    return R"({"presentationId": "1DeckOfTenSlides000000", "title": "Quarterly review",
      "locale": "en", "slides": [
      {"objectId": "p1", "pageElements": [{"objectId": "t1", "shape": {"shapeType": "TEXT_BOX"}}]},
      {"objectId": "p2", "pageElements": [{"objectId": "c1", "title": "  Revenue\n",
        "sheetsChart": {"spreadsheetId": "1SalesSpreadsheet00000", "chartId": 101}}]},
      {"objectId": "p3"},
      {"objectId": "p4", "slideProperties": {"isSkipped": true}},
      {"objectId": "p5", "pageElements": [{"objectId": "c2",
        "sheetsChart": {"spreadsheetId": "1SalesSpreadsheet00000", "chartId": 101}}]},
      {"objectId": "p6"},
      {"objectId": "p7", "pageElements": [{"objectId": "c3", "title": "Regions",
        "sheetsChart": {"spreadsheetId": "1SalesSpreadsheet00000", "chartId": 202}}]},
      {"objectId": "p8"},
      {"objectId": "p9", "pageElements": [{"objectId": "g1", "elementGroup": {"children": [
        {"objectId": "c4", "title": "Costs by month",
         "sheetsChart": {"spreadsheetId": "1CostsSpreadsheet00000", "chartId": 303}}]}}]},
      {"objectId": "p10"}]})";
}

inline std::string salesJSON() {
    // With exclusive ends, rows 0 to 5 of Data are the header and four quarters, and the Total row
    // stays outside the chart. The pie chart's rows 0 to 4 take in the whole regional table.
    return R"({"spreadsheetId": "1SalesSpreadsheet00000", "properties": {"title": "Sales 2026", "locale": "en_US"},
      "sheets": [
      {"properties": {"sheetId": 0, "title": "Data", "index": 0,
                      "gridProperties": {"rowCount": 1000, "columnCount": 26}},
       "charts": [{"chartId": 101, "spec": {"title": "Revenue by quarter",
         "basicChart": {"chartType": "COLUMN",
           "series": [{"series": {"sourceRange": {"sources": [{"sheetId": 0, "startRowIndex": 0,
             "endRowIndex": 5, "startColumnIndex": 1, "endColumnIndex": 2}]}}}],
           "domains": [{"domain": {"sourceRange": {"sources": [{"sheetId": 0, "startRowIndex": 0,
             "endRowIndex": 5, "startColumnIndex": 0, "endColumnIndex": 1}]}}}]}}}]},
      {"properties": {"sheetId": 7, "title": "It's regional", "index": 1,
                      "gridProperties": {"rowCount": 50, "columnCount": 5}},
       "charts": [{"chartId": 202, "spec": {"title": " ", "pieChart": {
         "domain": {"sourceRange": {"sources": [{"sheetId": 7, "startRowIndex": 0, "endRowIndex": 4,
           "startColumnIndex": 0, "endColumnIndex": 1}]}},
         "series": {"sourceRange": {"sources": [{"sheetId": 7, "startRowIndex": 0, "endRowIndex": 4,
           "startColumnIndex": 1, "endColumnIndex": 2}]}}}}}]}]})";
}

inline std::string costsJSON() {
    // Without endRowIndex the ranges are open downwards. The series is column 2, Variable, so
    // Fixed in column 1 is not charted.
    return R"({"spreadsheetId": "1CostsSpreadsheet00000", "properties": {"title": "Costs"},
      "sheets": [{"properties": {"sheetId": 3, "title": "Monthly", "index": 0,
                                 "gridProperties": {"rowCount": 100, "columnCount": 10}},
       "charts": [{"chartId": 303, "spec": {"title": "Costs", "basicChart": {"chartType": "LINE",
         "domains": [{"domain": {"sourceRange": {"sources": [{"sheetId": 3, "startRowIndex": 0,
           "startColumnIndex": 0, "endColumnIndex": 1}]}}}],
         "series": [{"series": {"sourceRange": {"sources": [{"sheetId": 3, "startRowIndex": 0,
           "startColumnIndex": 2, "endColumnIndex": 3}]}}}]}}}]}]})";
}

// The stand-in with the example deck, its pictures and both spreadsheets.
class SlidesSheetsTest : public GoogleStandinTest {
  protected:
    SlidesSheetsTest() {
        // On the test clock, a wait in the client ends when a test advances the time, not after
        // real seconds.
        client.clock = &clock;
        slides.addPresentation(exampleDeckID, exampleDeckJSON());
        for (int n = 1; n <= 10; ++n) {
            const std::string page = "p" + std::to_string(n);
            slides.addThumbnail(exampleDeckID, page, pngOf(page));
        }
        slides.addSpreadsheet(salesID, salesJSON());
        // The title must match the one in salesJSON(), since value ranges name their sheet by
        // title. The Q2 row has no note, so rows differ in length.
        slides.setValues(salesID, "Data",
                         R"([["Quarter", "Revenue", "Note"], ["Q1", "1,200", "a | b"],
                             ["Q2", "1,350"], ["Q3", "980", "line\nbreak"], ["Q4", "1,610"],
                             ["Total", "5,140"]])");
        slides.setValues(salesID, "It's regional",
                         R"([["Region", "Share"], ["North", "40%"], ["South", "35%"], ["West", "25%"]])");
        slides.addSpreadsheet(costsID, costsJSON());
        slides.setValues(costsID, "Monthly",
                         R"([["Month", "Fixed", "Variable"], ["Jan", "10", "4"], ["Feb", "10", "6"]])");
    }

    GoogleSlidesDeck exampleDeck() {
        // This sends a request that then counts in the caller's request log. A failure is recorded
        // without stopping the test, because ASSERT macros cannot be used in a function that
        // returns a value; the caller goes on with an empty deck.
        auto out = run(client.presentation(exampleDeckID));
        EXPECT_TRUE(out->value) << out->errorText();
        return out->value.value_or(GoogleSlidesDeck());
    }

    // Request lines whose target starts with `prefix`.
    std::vector<std::string> linesStarting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& line : standin.requestLines()) {
            // Searching backwards from position 0 can match only at the very start of the line.
            if (line.rfind("GET " + prefix, 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }

    // The base class has built standin before this member is built on it, and destroys it
    // afterwards.
    SlidesSheetsStandin slides{standin};
};

}  // namespace dorediz::agent::testing
