/*
 * Reads a slide part through the package and turns its shape tree into plain text lines, with the
 * title, notes, media and object counts kept apart in one record. slide() loads the relationships
 * and the XML, then hands the tree to walk(), which recurses through groups and sends table, chart
 * and diagram frames to the static readers. Those readers take a parsed element and return
 * strings, so they touch neither the package nor the walker's state. Charts and diagrams live in
 * parts of their own, which related() resolves through the slide's relationships. The media set is
 * the one piece of state carried between calls, and walk() resets it when it does not match the
 * slide record. theme() stands apart and follows the presentation's relationships to the master
 * and its theme.
 */
#include "DoredizAgent/Presentation/SlideTextWalk.h"

#include <algorithm>
#include <map>
#include <set>

#include "DoredizAgent/Presentation/OOXMLValues.h"

namespace dorediz::agent {
namespace {

namespace ns = OOXML::ns;
using OOXML::Element;

// These two lines replace the slide's text when its tree could not be read, so the reader sees a
// reason and not an empty slide.
constexpr std::string_view budgetSpent = "[not read: the deck holds more than the app reads]";
constexpr std::string_view slideTooLarge = "[not read: this slide is too large]";
// Caps on the output of table() and chart(): what lies beyond a cap is left out. The row cap
// counts the header row, and the index cap counts chart rows below the header.
constexpr std::size_t maxTableRows = 1000;
constexpr std::size_t maxTableCells = 64;
constexpr std::size_t maxChartSeries = 64;
constexpr std::size_t maxChartIndices = 1000;

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            out.append(separator);
        }
        out.append(pieces[i]);
    }
    return out;
}

std::string replacedAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    // from must not be empty, since at would then stop advancing and the loop would not end. The
    // search resumes after the match in the input, so a replacement that itself contains from,
    // such as an escaped bar, is not replaced again.
    for (;;) {
        const auto hit = text.find(from, at);
        if (hit == std::string_view::npos) {
            out.append(text.substr(at));
            return out;
        }
        out.append(text.substr(at, hit - at)).append(to);
        at = hit + from.size();
    }
}

// The matches in pre-order, without looking inside a match: shapes, points and series do
// not nest in a sound part, and in a hostile one each nested match would read its outer
// match's text again (a depth of 256 makes that hundreds of times).
std::vector<const Element*> outermost(const Element& top, OOXML::QName q) {
    std::vector<const Element*> out;
    // An explicit stack keeps deep nesting off the call stack. top is tested too, so a top that
    // matches is the sole result.
    std::vector<const Element*> pending{&top};
    while (!pending.empty()) {
        const Element* e = pending.back();
        pending.pop_back();
        if (e->is(q)) {
            out.push_back(e);
            continue;
        }
        const auto kids = e->children();
        // Children are pushed last to first so that the first is popped next, which gives document
        // order.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            pending.push_back(*it);
        }
    }
    return out;
}

std::optional<std::string_view> placeholderType(const Element& shape) {
    const Element* ph = shape.path(
        {{ns::presentation, "nvSpPr"}, {ns::presentation, "nvPr"}, {ns::presentation, "ph"}});
    // A placeholder without a type gives the same nullopt as a shape that is no placeholder, so
    // callers treat both as ordinary text.
    return ph ? ph->attribute("type") : std::nullopt;
}

}  // namespace

DeckText::Slide SlideTextWalk::slide(std::int64_t number, std::string_view part) {
    // Cancellation is checked before any reading, then the budget: once it is spent, the slide
    // gets a record with its number, the notice and the fault, and no part is opened.
    package_.checkCancel();
    DeckText::Slide out;
    out.number = number;
    if (package_.exhausted()) {
        out.lines = {std::string(budgetSpent)};
        out.fault = SlideFault::overBudget;
        return out;
    }
    const OOXMLPackage::Rels rels = package_.rels(part);
    // root must stay alive until walk() returns, because tree points into it.
    const auto root = package_.xml(part);
    if (root) {
        // A slide counts as hidden on an explicit show of 0; a missing attribute leaves it
        // visible.
        out.hidden = root->attribute("show") == std::optional<std::string_view>("0");
    } else {
        out.fault = slideFault(package_, part);
    }
    std::vector<std::string> lines;
    const Element* tree =
        root ? root->path({{ns::presentation, "cSld"}, {ns::presentation, "spTree"}}) : nullptr;
    if (tree) {
        // The order of these cases matters: a slide that is itself too large gets its own notice
        // even if the budget is also spent. A tree missing for another reason leaves the lines
        // empty.
        walk(*tree, rels, lines, out);
    } else if (package_.tooLarge().contains(part)) {
        lines = {std::string(slideTooLarge)};
    } else if (package_.exhausted()) {
        lines = {std::string(budgetSpent)};
    }
    out.lines = DeckText::tidy(lines);

    for (const OOXMLPackage::Rels::Entry& rel : rels.entries) {
        // A relationship may name a part the archive does not hold, so the target is looked up
        // before it is read.
        if (rel.kind != "notesSlide" || !package_.zip().contains(rel.target)) {
            continue;
        }
        const auto notes = package_.xml(rel.target);
        if (!notes) {
            continue;
        }
        for (const Element* sp : outermost(*notes, {ns::presentation, "sp"})) {
            const Element* body = sp->child({ns::presentation, "txBody"});
            // A notes page also holds shapes such as the slide image and page number. The body
            // placeholder is the one with the speaker's text, so shapes of other types are passed
            // over.
            if (placeholderType(*sp) == std::optional<std::string_view>("body") && body) {
                for (std::string& line : paragraphLines(*body)) {
                    out.notes.push_back(std::move(line));
                }
            }
        }
    }
    return out;
}

std::shared_ptr<const Element> SlideTextWalk::related(const OOXMLPackage::Rels& rels,
                                                      std::optional<std::string_view> id) {
    // The id is optional so that callers can pass a possibly absent attribute straight in. A
    // missing id, an unknown relationship and an absent part all give null, and callers then add
    // no lines.
    if (!id) {
        return nullptr;
    }
    const auto target = rels.target(*id);
    if (!target || !package_.zip().contains(*target)) {
        return nullptr;
    }
    return package_.xml(*target);
}

void SlideTextWalk::walk(const Element& tree, const OOXMLPackage::Rels& rels,
                         std::vector<std::string>& lines, DeckText::Slide& slide) {
    // Within one slide the set and slide.media grow together, so their sizes match through the
    // recursion. A new record from slide() has no media, so a set left over from an earlier slide
    // differs in size and is replaced.
    if (mediaSeen_.size() != slide.media.size()) {
        // Another slide's record, or one filled by the caller: start from what it holds.
        mediaSeen_ = {slide.media.begin(), slide.media.end()};
    }
    for (const Element* child : tree.children()) {
        const std::string_view name = child->name();
        if (name == "AlternateContent") {
            // Choice and Fallback are alternative forms of the same content, so one branch is
            // walked; walking both would repeat the text. Fallback is used when there is no
            // Choice.
            const Element* branch = child->child({ns::markupCompatibility, "Choice"});
            if (!branch) {
                branch = child->child({ns::markupCompatibility, "Fallback"});
            }
            if (branch) {
                walk(*branch, rels, lines, slide);
            }
        } else if (name == "grpSp") {
            // Group members go into the same lines and the same record, at the place where the
            // group stands.
            walk(*child, rels, lines, slide);
        } else if (name == "sp") {
            const Element* body = child->child({ns::presentation, "txBody"});
            if (!body) {
                continue;
            }
            std::vector<std::string> text = paragraphLines(*body);
            const auto type = placeholderType(*child);
            // Text of the placeholder types in noisePlaceholders is dropped from the reading.
            if (type && DeckText::noisePlaceholders.contains(*type)) {
                continue;
            }
            // The first title with text becomes the slide's title and is kept out of the lines. A
            // second title finds slide.title set and falls through to the lines as ordinary text.
            if (type && (*type == "title" || *type == "ctrTitle") && !text.empty() &&
                !slide.title) {
                slide.title = joined(text, " ");
                continue;
            }
            lines.insert(lines.end(), std::make_move_iterator(text.begin()),
                         std::make_move_iterator(text.end()));
        } else if (name == "pic") {
            // The count goes up for each picture element, even if its image is a repeat or cannot
            // be shown, so it can exceed the size of slide.media.
            slide.pictures += 1;
            const Element* blip =
                child->path({{ns::presentation, "blipFill"}, {ns::drawing, "blip"}});
            if (const auto embed =
                    blip ? blip->attribute(ns::relationships, "embed") : std::nullopt) {
                const auto target = rels.target(*embed);
                // The insert has to come last: a target enters the set when it is also about to be
                // pushed to slide.media. Recording an unshowable target here would break the size
                // match that walk() tests at its start.
                if (target && DeckText::showableMedia.contains(OOXML::extension(*target)) &&
                    mediaSeen_.insert(*target).second) {
                    slide.media.push_back(*target);
                }
            }
            const Element* cNvPr =
                child->path({{ns::presentation, "nvPicPr"}, {ns::presentation, "cNvPr"}});
            std::string_view description =
                OOXML::trimmedLine(cNvPr ? cNvPr->attribute("descr").value_or("") : "");
            if (OOXML::isPictureFileName(description)) {
                description = {};  // a producer's file name tells the reader nothing
            }
            // A picture leaves a line even without a description, so its place in the reading
            // order stays visible. With the description "Sales team" the line is "[image: Sales
            // team]".
            lines.push_back(description.empty() ? std::string("[image]")
                                                : "[image: " + std::string(description) + "]");
        } else if (name == "graphicFrame") {
            const Element* data =
                child->path({{ns::drawing, "graphic"}, {ns::drawing, "graphicData"}});
            const std::string_view uri = data ? data->attribute("uri").value_or("") : "";
            // The kind is told by the last segment of the uri, whatever comes before it. A missing
            // graphicData gives an empty uri.
            if (uri.ends_with("/table")) {
                // The frame is counted before its content is looked for, as with charts and
                // diagrams below, so one whose content is missing still shows in the totals.
                slide.tables += 1;
                if (const Element* tbl = data->child({ns::drawing, "tbl"})) {
                    for (std::string& line : table(*tbl)) {
                        lines.push_back(std::move(line));
                    }
                }
            } else if (uri.ends_with("/chart")) {
                slide.charts += 1;
                const Element* ref = data->child({ns::chart, "chart"});
                // root owns the chart part's tree while chart() reads it. The returned lines are
                // copies, so they outlive it.
                if (const auto root = related(
                        rels, ref ? ref->attribute(ns::relationships, "id") : std::nullopt)) {
                    for (std::string& line : chart(*root)) {
                        lines.push_back(std::move(line));
                    }
                }
            } else if (uri.ends_with("/diagram")) {
                slide.smartArt += 1;
                const Element* ids = data->child({ns::diagram, "relIds"});
                // The frame refers to several diagram parts; dm is the data part, which holds the
                // text.
                if (const auto root = related(
                        rels, ids ? ids->attribute(ns::relationships, "dm") : std::nullopt)) {
                    for (std::string& line : smartArt(*root)) {
                        lines.push_back(std::move(line));
                    }
                }
            } else {
                // Other frames leave a marker with the last segment of the uri: one ending in
                // "/ole" gives "[embedded object: ole]". Without a slash the whole uri is used.
                const auto slash = uri.rfind('/');
                const std::string_view last =
                    slash == std::string_view::npos ? uri : uri.substr(slash + 1);
                lines.push_back("[embedded object: " + std::string(last) + "]");
            }
        }
    }
}

std::vector<std::string> SlideTextWalk::slideParts(const Element& presentation,
                                                   const OOXMLPackage::Rels& rels) {
    std::vector<std::string> out;
    // The order of this list is the order of the show, which part names need not follow. A
    // presentation without the list gives an empty result.
    if (const Element* list = presentation.child({ns::presentation, "sldIdLst"})) {
        for (const Element* entry : list->children({ns::presentation, "sldId"})) {
            const auto id = entry->attribute(ns::relationships, "id");
            if (auto target = id ? rels.target(*id) : std::nullopt) {
                out.push_back(std::move(*target));
            }
        }
    }
    return out;
}

std::vector<std::string> SlideTextWalk::paragraphLines(const Element& txBody) {
    std::vector<std::string> out;
    for (const Element* p : txBody.children({ns::drawing, "p"})) {
        std::string joinedText;
        // Runs are appended with no separator because one word may be split over several, such as
        // "Hel" and "lo". A break adds a newline so that the words on either side do not run
        // together.
        for (const Element* e : p->all()) {
            if (e->name() == "t") {
                joinedText.append(e->text());
            } else if (e->name() == "br") {
                joinedText += '\n';
            }
        }
        const std::string_view line = OOXML::trimmedLine(joinedText);
        // Blank paragraphs give no entry, so the result can be shorter than the paragraph count
        // and is empty for an empty body.
        if (line.empty()) {
            continue;
        }
        std::int64_t level = 0;
        if (const Element* pPr = p->child({ns::drawing, "pPr"})) {
            level = OOXML::parseInteger(pPr->attribute("lvl").value_or("")).value_or(0);
        }
        // Two spaces per outline level: level 2 gives 4 spaces, and a level of 12 is held at 8 and
        // gives 16. The clamp must come before the cast, since a negative level would turn into a
        // huge count. A missing or unreadable level counts as 0.
        out.push_back(
            std::string(static_cast<std::size_t>(std::clamp<std::int64_t>(level, 0, 8)) * 2, ' ') +
            std::string(line));
    }
    return out;
}

std::vector<std::string> SlideTextWalk::table(const Element& tbl) {
    std::vector<std::vector<std::string>> rows;
    for (const Element* tr : tbl.children({ns::drawing, "tr"})) {
        if (rows.size() == maxTableRows) {
            break;
        }
        std::vector<std::string> cells;
        for (const Element* tc : tr->children({ns::drawing, "tc"})) {
            if (cells.size() == maxTableCells) {
                break;
            }
            const Element* body = tc->child({ns::drawing, "txBody"});
            // A cell has to fit on one table line, so its paragraphs are joined with a slash. Bars
            // are escaped so that text such as "a|b" does not open another column. A cell without
            // a body still takes its place as an empty string, which keeps later cells in their
            // columns.
            cells.push_back(body ? replacedAll(joined(paragraphLines(*body), " / "), "|", "\\|")
                                 : std::string());
        }
        rows.push_back(std::move(cells));
    }
    if (rows.empty()) {
        return {};
    }
    // The widest row sets the column count, and line() pads the others: with three columns, a row
    // holding a and b becomes "| a | b |  |".
    std::size_t columns = 0;
    for (const auto& row : rows) {
        columns = std::max(columns, row.size());
    }
    const auto line = [&](std::vector<std::string> cells) {
        cells.resize(columns);
        return "| " + joined(cells, " | ") + " |";
    };
    std::vector<std::string> out;
    // The table syntax needs a header, so the first row serves as one whether or not the deck
    // marks it as such.
    out.push_back(line(rows[0]));
    std::string separator = "|";
    for (std::size_t i = 0; i < columns; ++i) {
        separator += "---|";
    }
    out.push_back(separator);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        out.push_back(line(rows[i]));
    }
    return out;
}

std::vector<std::string> SlideTextWalk::chart(const Element& chartRoot) {
    std::string title;
    // The search stops at the first chart element that has a title; its text runs are joined with
    // spaces.
    for (const Element* c : chartRoot.all({ns::chart, "chart"})) {
        if (const Element* t = c->child({ns::chart, "title"})) {
            std::vector<std::string> pieces;
            for (const Element* run : t->all({ns::drawing, "t"})) {
                pieces.emplace_back(run->text());
            }
            title = joined(pieces, " ");
            break;
        }
    }
    std::vector<std::string> kinds;
    if (const Element* plot = chartRoot.first({ns::chart, "plotArea"})) {
        for (const Element* child : plot->children()) {
            // The plot area also holds axes and layout, so the name's ending picks out the chart
            // types. A combined chart can give "barChart, lineChart".
            if (child->name().ends_with("Chart")) {
                kinds.emplace_back(child->name());
            }
        }
    }

    // Values are keyed by point index, not position, because a series may leave out points; the
    // index lines them up with the categories and the other series.
    struct Series {
        std::string name;
        std::map<std::int64_t, std::string> values;
    };
    std::vector<Series> series;
    std::map<std::int64_t, std::string> categories;
    // Passes the index and text of each cached point to use. A null holder does nothing, a point
    // without a readable index is skipped, and one without a value element passes an empty string.
    const auto points = [](const Element* holder, const auto& use) {
        if (!holder) {
            return;
        }
        for (const Element* pt : holder->all({ns::chart, "pt"})) {
            const auto idx = OOXML::parseInteger(pt->attribute("idx").value_or(""));
            if (!idx) {
                continue;
            }
            const Element* v = pt->child({ns::chart, "v"});
            use(*idx, v ? std::string(v->text()) : std::string());
        }
    };
    for (const Element* ser : outermost(chartRoot, {ns::chart, "ser"})) {
        if (series.size() == maxChartSeries) {
            break;
        }
        Series s;
        if (const Element* tx = ser->child({ns::chart, "tx"})) {
            for (const Element* v : tx->all({ns::chart, "v"})) {
                s.name.append(v->text());
            }
        }
        if (s.name.empty()) {
            // The fallback gives an unnamed series a heading of its own in the table.
            s.name = "series";
        }
        const Element* cat = ser->child({ns::chart, "cat"});
        // Scatter and bubble charts use xVal and yVal where others use cat and val, so the second
        // name is tried when the first is absent.
        points(cat ? cat : ser->child({ns::chart, "xVal"}),
               [&](std::int64_t idx, std::string label) {
                   // emplace keeps the label already there, so the first series to name an index
                   // decides its label. Values below are assigned instead, so a repeated index
                   // within one series takes the last value.
                   categories.emplace(idx, std::move(label));
               });
        const Element* val = ser->child({ns::chart, "val"});
        points(val ? val : ser->child({ns::chart, "yVal"}),
               [&](std::int64_t idx, std::string value) { s.values[idx] = std::move(value); });
        series.push_back(std::move(s));
    }

    std::vector<std::string> out;
    out.push_back("Chart (" + (kinds.empty() ? std::string("unknown") : joined(kinds, ", ")) + ")" +
                  (title.empty() ? std::string() : ": " + title));
    // The rows are the union of category and value indices in ascending order, so a label without
    // values and a value without a label both get a row.
    std::set<std::int64_t> indices;
    for (const auto& [idx, label] : categories) {
        indices.insert(idx);
    }
    for (const Series& s : series) {
        for (const auto& [idx, value] : s.values) {
            indices.insert(idx);
        }
    }
    // With nothing to tabulate, the heading line alone still tells the kind and title.
    if (series.empty() || indices.empty()) {
        return out;
    }
    std::vector<std::string> names;
    for (const Series& s : series) {
        names.push_back(s.name);
    }
    out.push_back("| category | " + joined(names, " | ") + " |");
    std::string separator = "|";
    // The bound includes series.size() because of the leading category column: two series need
    // three separator cells.
    for (std::size_t i = 0; i <= series.size(); ++i) {
        separator += "---|";
    }
    out.push_back(separator);
    std::size_t used = 0;
    for (const std::int64_t idx : indices) {
        // used is compared before it is raised, so 1000 rows are written and the loop stops on
        // reaching the next one.
        if (used++ == maxChartIndices) {
            break;
        }
        const auto label = categories.find(idx);
        std::vector<std::string> cells;
        for (const Series& s : series) {
            const auto value = s.values.find(idx);
            cells.push_back(value == s.values.end() ? std::string() : value->second);
        }
        // A row without a label shows its index. With a label "Q1" at 0 and values at 0 and 3, the
        // rows start with "Q1" and "3".
        out.push_back("| " + (label == categories.end() ? std::to_string(idx) : label->second) +
                      " | " + joined(cells, " | ") + " |");
    }
    return out;
}

std::vector<std::string> SlideTextWalk::smartArt(const Element& dataRoot) {
    std::vector<std::string> out{"SmartArt:"};
    for (const Element* pt : outermost(dataRoot, {ns::diagram, "pt"})) {
        const auto type = pt->attribute("type");
        // A point without a type is a node by default, so it is kept. Points of other types, such
        // as those for transitions and presentation, are skipped.
        if (type && *type != "node") {
            continue;
        }
        if (const Element* t = pt->child({ns::diagram, "t"})) {
            for (const std::string& line : paragraphLines(*t)) {
                // paragraphLines() indents by level; trimming removes that, so the bullets form a
                // flat list.
                out.push_back("- " + std::string(OOXML::trimmedLine(line)));
            }
        }
    }
    return out;
}

std::optional<std::string> SlideTextWalk::theme(const OOXMLPackage::Rels& presentationRels) {
    const auto master = presentationRels.first("slideMaster");
    if (!master) {
        return std::nullopt;
    }
    // The theme is found through the first slide master's own relationships, not the
    // presentation's. A break at any step of this chain gives nullopt, not an empty summary.
    const auto themePart = package_.rels(*master).first("theme");
    if (!themePart || !package_.zip().contains(*themePart)) {
        return std::nullopt;
    }
    const auto root = package_.xml(*themePart);
    if (!root) {
        return std::nullopt;
    }
    std::vector<std::string> lines{"## Theme"};
    if (const Element* scheme = root->first({ns::drawing, "clrScheme"})) {
        std::vector<std::string> entries;
        for (const Element* entry : scheme->children()) {
            if (entry->children().empty()) {
                continue;
            }
            const Element* color = entry->children().front();
            // A system color has a name such as "windowText" in val and its last computed RGB
            // value in lastClr, so lastClr is tried first. An RGB color has no lastClr and falls
            // to val. An entry dk1 with lastClr 000000 reads "dk1 #000000".
            std::optional<std::string_view> value = color->attribute("lastClr");
            if (!value || value->empty()) {
                value = color->attribute("val");
            }
            if (value && !value->empty()) {
                entries.push_back(std::string(entry->name()) + " #" + std::string(*value));
            }
        }
        lines.push_back("Colors: " + joined(entries, ", "));
    }
    for (const auto& [element, label] :
         {std::pair<std::string_view, std::string_view>{"majorFont", "Headings font"},
          {"minorFont", "Body font"}}) {
        // The first font scheme with a latin font for this role settles it, and the search ends
        // there even if its typeface is empty; in that case the role gets no line.
        for (const Element* fonts : root->all({ns::drawing, "fontScheme"})) {
            if (const Element* latin =
                    fonts->path({{ns::drawing, element}, {ns::drawing, "latin"}})) {
                const auto face = latin->attribute("typeface");
                if (face && !face->empty()) {
                    lines.push_back(std::string(label) + ": " + std::string(*face));
                }
                break;
            }
        }
    }
    return joined(lines, "\n");
}

}  // namespace dorediz::agent
