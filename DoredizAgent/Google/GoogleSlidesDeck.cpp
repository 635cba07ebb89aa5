/*
 * Turns a Slides presentation answer into a deck, and linked charts to and from their own JSON
 * form. Parsing goes through the slides in array order, collects the charts of each from its tree
 * of page elements, and leaves the constructor to flatten them into the deck-wide lists. Only a
 * missing or mistyped slides array is an error; other odd members are passed over or leave a
 * default. The deck-wide lists are built once, so a later change to the slides does not reach
 * them.
 */
#include "DoredizAgent/Google/GoogleSlidesDeck.h"

#include <algorithm>

#include "DoredizAgent/Google/GoogleAPIError.h"
#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::agent {

namespace {

using Chart = GoogleSlidesDeck::LinkedChart;

// Walks depth first and appends to out, so charts keep the order of the elements, with a group's
// charts in the group's place.
void collectCharts(const JSONValue::Array& elements, std::int64_t slide, int depth,
                   std::vector<Chart>& out) {
    // Bounds the recursion on nested input. Elements directly on the slide are depth 0, so the
    // last level read is maxDepth - 1.
    if (depth >= GoogleSlidesDeck::maxDepth) {
        return;
    }
    for (const JSONValue& element : elements) {
        if (!element.object()) {
            continue;
        }
        if (const JSONValue* sheets = element.member("sheetsChart"); sheets && sheets->object()) {
            const std::string* spreadsheet = sheets->stringMember("spreadsheetId");
            const JSONValue* chart = sheets->member("chartId");
            // A non-finite id or one beyond 64 bits names no chart we could ask for.
            const auto id = chart ? chart->integer() : std::nullopt;
            // A chart lacking either id is dropped alone; the walk goes on with the rest of the
            // element and its siblings.
            if (spreadsheet && id) {
                std::optional<std::string> title;
                if (const std::string* text = element.stringMember("title")) {
                    const std::string_view trimmed = text::trimmed(*text);
                    // A title of only blanks counts as none, while one with blanks around it is
                    // stored without them.
                    if (!trimmed.empty()) {
                        title = std::string(trimmed);
                    }
                }
                out.push_back(Chart{slide, *spreadsheet, *id, std::move(title)});
            }
        }
        if (const JSONValue* group = element.member("elementGroup"); group && group->object()) {
            if (const JSONValue* children = group->member("children")) {
                if (const auto* list = children->array()) {
                    collectCharts(*list, slide, depth + 1, out);
                }
            }
        }
    }
}

}  // namespace

JSONValue GoogleSlidesDeck::LinkedChart::json() const {
    // These names are the ones LinkedChart::fromJSON reads and differ in case from Google's
    // spreadsheetId and chartId, so the two functions must change together.
    JSONValue::Object out{{"slide", JSONValue(slide)},
                          {"spreadsheetID", JSONValue(spreadsheetID)},
                          {"chartID", JSONValue(chartID)}};
    if (title) {
        out.emplace("title", JSONValue(*title));
    }
    return JSONValue(std::move(out));
}

std::optional<GoogleSlidesDeck::LinkedChart> GoogleSlidesDeck::LinkedChart::fromJSON(
    const JSONValue& value) {
    const JSONValue* slide = value.member("slide");
    const std::string* spreadsheet = value.stringMember("spreadsheetID");
    const JSONValue* chart = value.member("chartID");
    const auto slideNumber = slide ? slide->wholeInteger() : std::nullopt;
    const auto chartNumber = chart ? chart->wholeInteger() : std::nullopt;
    if (!slideNumber || !spreadsheet || !chartNumber) {
        return std::nullopt;
    }
    LinkedChart out{*slideNumber, *spreadsheet, *chartNumber, std::nullopt};
    // A null title reads the same as an absent one, but a title of another type rejects the whole
    // chart.
    if (const JSONValue* title = value.member("title"); title && !title->isNull()) {
        if (!title->string()) {
            return std::nullopt;
        }
        out.title = *title->string();
    }
    return out;
}

GoogleSlidesDeck::GoogleSlidesDeck(std::string title, std::vector<Slide> slides)
    : title(std::move(title)), slides(std::move(slides)) {
    // The parameter of the same name has been moved from by now, so the loop has to go through
    // this->slides.
    for (const Slide& slide : this->slides) {
        for (const LinkedChart& chart : slide.charts) {
            linkedCharts.push_back(chart);
            // Charts from spreadsheets A, B, A leave the list as A, B.
            if (std::find(spreadsheetIDs.begin(), spreadsheetIDs.end(), chart.spreadsheetID) ==
                spreadsheetIDs.end()) {
                spreadsheetIDs.push_back(chart.spreadsheetID);
            }
        }
    }
}

GoogleSlidesDeck GoogleSlidesDeck::fromJSON(std::string_view bytes) {
    const auto value = JSONValue::tryParse(bytes);
    const JSONValue* list = value && value->object() ? value->member("slides") : nullptr;
    if (!list || !list->array()) {
        throw GoogleAPIError::badResponse("slides");
    }
    const std::string* title = value->stringMember("title");
    std::vector<Slide> slides;
    slides.reserve(list->array()->size());
    std::int64_t number = 0;
    for (const JSONValue& element : *list->array()) {
        // Counted before anything is checked: a malformed element still takes a number and a
        // place, so slide n stays at index n - 1, as the thumbnail numbering expects.
        ++number;
        Slide slide;
        if (const JSONValue* elements = element.member("pageElements")) {
            if (const auto* array = elements->array()) {
                collectCharts(*array, number, 0, slide.charts);
            }
        }
        if (const std::string* id = element.stringMember("objectId")) {
            slide.objectID = *id;
        }
        if (const JSONValue* properties = element.member("slideProperties")) {
            if (const JSONValue* skipped = properties->member("isSkipped")) {
                slide.skipped = skipped->boolean().value_or(false);
            }
        }
        slides.push_back(std::move(slide));
    }
    return GoogleSlidesDeck(title ? *title : std::string(), std::move(slides));
}

}  // namespace dorediz::agent
