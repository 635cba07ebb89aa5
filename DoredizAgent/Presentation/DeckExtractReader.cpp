/*
 * Turns one slide part after another into boxes in pixels and text runs with their formatting
 * settled. slide() follows the relations from slide to layout, master and theme, gathers colours
 * and text defaults from them, and then has walk() go down the shape tree, which fills the
 * elements and the coloured panels that may decide the dominant colour. Layouts, masters, themes
 * and what is derived from them are kept between slides, keyed by part path. The slide stamp marks
 * trees the current slide uses, so it has to be raised before the first shared part is asked for.
 */
#include "DoredizAgent/Presentation/DeckExtractReader.h"

#include <algorithm>
#include <array>

#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/OOXMLValues.h"
#include "DoredizAgent/Presentation/ReadFaults.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {
namespace {

namespace ns = OOXML::ns;
using XML = OOXML::Element;

// 45% of a 1920 x 1080 slide, as area x 100 >= this.
constexpr std::int64_t dominantAreaTimes100 = 93312000;

// Brings a longer colour value down to "#RRGGBB": "#11223380" becomes "#112233". A missing colour
// stays missing.
std::optional<std::string> cut7(std::optional<std::string> color) {
    if (color && color->size() > 7) {
        color->resize(7);
    }
    return color;
}

std::optional<double> number(const XML* e, std::string_view attribute) {
    if (!e) {
        return std::nullopt;
    }
    const auto value = e->attribute(attribute);
    return value ? OOXML::parseNumber(*value) : std::nullopt;
}

// Areas of huge or negative boxes stay in range; they only compete for the dominant colour.
std::int64_t area(const DeckExtract::Box& box) {
    const __int128 a = static_cast<__int128>(box.width) * box.height;
    constexpr __int128 limit = INT64_MAX / 100;
    return static_cast<std::int64_t>(a > limit ? limit : a < -limit ? -limit : a);
}

}  // namespace

PlaceholderIndex::PlaceholderIndex(const XML& root) {
    // One pre-order pass. Each shape's placeholder is the first "ph" below it. Shapes still
    // waiting for theirs are open ancestors of where the walk is, kept in document order, so
    // the next "ph" met settles all of them, and a shape that ends while waiting is the last.
    struct Open {
        const XML* element;
        std::size_t next;
    };
    std::vector<Open> stack;
    std::vector<const XML*> waiting;
    const auto enter = [&](const XML* e) {
        if (e->is({ns::presentation, "ph"})) {
            for (const XML* sp : waiting) {
                if (const auto idx = e->attribute("idx")) {
                    byIdx_.try_emplace(*idx, sp);
                }
                // A placeholder without a type is filed as "body". Placeholders::xfrm fills in the
                // same default, and the two must agree: a placeholder with just idx 1 is found
                // under "1" and under "body". try_emplace keeps the first shape in document order
                // when a key occurs again.
                byType_.try_emplace(e->attribute("type").value_or("body"), sp);
            }
            waiting.clear();
        }
        if (e->is({ns::presentation, "sp"})) {
            waiting.push_back(e);
        }
        stack.push_back({e, 0});
    };
    enter(&root);  // the root is a candidate like any descendant
    while (!stack.empty()) {
        Open& top = stack.back();
        const auto kids = top.element->children();
        if (top.next < kids.size()) {
            // enter() pushes to the stack and may move its storage, after which `top` is dangling.
            // The index is raised before the call, and the loop starts over without touching `top`
            // again.
            enter(kids[top.next++]);
            continue;
        }
        if (!waiting.empty() && waiting.back() == top.element) {
            waiting.pop_back();  // no placeholder below it: no candidate
        }
        stack.pop_back();
    }
}

const XML* PlaceholderIndex::byIdx(std::string_view idx) const {
    const auto it = byIdx_.find(idx);
    return it == byIdx_.end() ? nullptr : it->second;
}

const XML* PlaceholderIndex::byType(std::string_view type) const {
    const auto it = byType_.find(type);
    return it == byType_.end() ? nullptr : it->second;
}

// Finds the frame a slide's placeholder inherits: the layout is asked first, then the master, by
// idx and, failing that, by type. A match without a frame of its own does not end the search: if
// the layout's shape for idx 1 has no xfrm, the master is asked for idx 1 and then for the type.
// Null means that neither gives a position.
const XML* Placeholders::xfrm(const XML& ph) const {
    const auto idx = ph.attribute("idx");
    const std::string_view type = ph.attribute("type").value_or("body");
    for (const auto& [root, given] :
         {std::pair{layout, layoutIndex}, std::pair{master, masterIndex}}) {
        if (!root) {
            continue;
        }
        std::optional<PlaceholderIndex> local;
        const PlaceholderIndex* index = given;
        if (!index) {
            index = &local.emplace(*root);
        }
        const XML* match = idx ? index->byIdx(*idx) : nullptr;
        if (!match) {
            match = index->byType(type);
        }
        if (match) {
            if (const XML* found =
                    match->path({{ns::presentation, "spPr"}, {ns::drawing, "xfrm"}})) {
                return found;
            }
        }
    }
    return nullptr;
}

// Returns the parsed tree of a part that several slides may use, or null. Failures are kept as
// entries with a null root, so a bad part is not read again for the next slide. The caller's
// shared pointer keeps a tree alive even after its entry is evicted.
std::shared_ptr<const XML> DeckExtract::Reader::shared(const std::optional<std::string>& path) {
    if (!path) {
        return nullptr;
    }
    const auto it = parts_.find(*path);
    if (it != parts_.end()) {
        it->second.used = slideStamp_;
        if (it->second.root) {
            // Moves the entry to the young end; a list splice leaves the iterator in `age` valid.
            // Entries with a null root were not put in the list and have no such iterator.
            lru_.splice(lru_.end(), lru_, it->second.age);
        }
        return it->second.root;
    }
    CachedPart entry;
    entry.root = package_.xml(*path);
    entry.nodes = entry.root ? package_.lastNodes() : 0;
    entry.used = slideStamp_;
    // A part refused for the budget may fit no better later; remembered as missing.
    auto root = entry.root;
    if (root) {
        entry.age = lru_.insert(lru_.end(), *path);
        cachedNodes_ += entry.nodes;
    }
    parts_.emplace(*path, std::move(entry));
    // evict() looks list entries up in the table, so the new part has to be in there first. It
    // carries the current stamp and survives.
    evict();
    return root;
}

void DeckExtract::Reader::evict() {
    // Trees of the slide being read sit at the young end and stay.
    while (cachedNodes_ > maxCachedNodes && !lru_.empty()) {
        const auto oldest = parts_.find(lru_.front());
        // The list runs from the least to the most recently used, so once the oldest entry belongs
        // to this slide the others do too. The limit may then be exceeded, because places() hands
        // out raw pointers owned by these entries.
        if (oldest->second.used == slideStamp_) {
            return;
        }
        cachedNodes_ -= oldest->second.nodes;
        lru_.pop_front();
        parts_.erase(oldest);
    }
}

// shared() has to come first: it puts the part in the table and stamps it, so the find below hits
// and the entry stays for the rest of the slide. The index is built once and goes together with
// its tree, into which it points.
const PlaceholderIndex* DeckExtract::Reader::places(const std::optional<std::string>& path) {
    if (!path || !shared(path)) {
        return nullptr;
    }
    CachedPart& entry = parts_.find(*path)->second;
    if (!entry.places) {
        entry.places = std::make_unique<PlaceholderIndex>(*entry.root);
    }
    return entry.places.get();
}

const std::vector<DeckExtract::Element>& DeckExtract::Reader::templatePictures(
    const std::string& path) {
    if (const auto it = pictures_.find(path); it != pictures_.end()) {
        return it->second;
    }
    std::vector<DeckExtract::Element> out;
    if (const auto root = shared(path)) {
        if (const XML* tree =
                root->path({{ns::presentation, "cSld"}, {ns::presentation, "spTree"}})) {
            std::vector<DeckExtract::Element> elements;
            std::vector<Panel> panels;
            std::int64_t counter = 0;
            // Position is what counts here, so the walk runs without colours or inherited places,
            // and the texts and panels it finds are dropped. The counter is local, so these
            // pictures use up no ids of the slide.
            walk(*tree, sharedRels(path), Transform{}, Colors{}, Placeholders{}, elements, counter,
                 panels);
            for (DeckExtract::Element& e : elements) {
                // A picture without a frame of its own has no place to judge.
                if (e.picturePath() && e.box.width > 0 && e.box.height > 0) {
                    out.push_back(std::move(e));
                }
            }
        }
    }
    return pictures_.emplace(path, std::move(out)).first->second;
}

const OOXMLPackage::Rels& DeckExtract::Reader::sharedRels(const std::optional<std::string>& path) {
    // Standing in for a missing path, it lets a chain such as
    // sharedRels(layout).first("slideMaster") run through to nothing without a check at each link.
    static const OOXMLPackage::Rels none;
    if (!path) {
        return none;
    }
    const auto it = rels_.find(*path);
    if (it != rels_.end()) {
        return it->second;
    }
    return rels_.emplace(*path, package_.rels(*path)).first->second;
}

// Collects the theme colours, body font and colour map of a master, once per master. The result is
// a copy, so slide() can put its own map in place without changing what other slides get.
DeckExtract::Reader::Scheme DeckExtract::Reader::scheme(std::string_view master) {
    if (const auto it = themes_.find(master); it != themes_.end()) {
        return it->second;
    }
    Scheme out;
    const std::string masterPath(master);
    if (const auto theme = shared(sharedRels(masterPath).first("theme"))) {
        if (const XML* clrScheme = theme->first({ns::drawing, "clrScheme"})) {
            for (const XML* entry : clrScheme->children()) {
                if (entry->children().empty()) {
                    continue;
                }
                const XML* color = entry->children().front();
                // A system colour holds its RGB in lastClr, its val being a name: for dk1 with val
                // windowText and lastClr 000000 the entry becomes dk1 with #000000.
                const auto value = color->attribute(color->name() == "sysClr" ? "lastClr" : "val");
                if (value) {
                    out.colors[std::string(entry->name())] = "#" + text::uppercased(*value);
                }
            }
        }
        if (const XML* minor = theme->first({ns::drawing, "minorFont"})) {
            if (const XML* latin = minor->child({ns::drawing, "latin"})) {
                if (const auto face = latin->attribute("typeface")) {
                    out.minorFont = std::string(*face);
                }
            }
        }
    }
    if (const auto root = shared(masterPath)) {
        if (const XML* map = root->child({ns::presentation, "clrMap"})) {
            for (const OOXML::Attribute& a : map->attributes()) {
                out.map[std::string(a.key)] = std::string(a.value);
            }
        }
    }
    themes_.emplace(masterPath, out);
    // Taken from the first master that yields a colour or a body font. The font shares the map
    // under the key "minorFont", where DeckExtract::lookOf looks for it.
    if (firstTheme_.empty()) {
        firstTheme_ = out.colors;
        if (out.minorFont) {
            firstTheme_["minorFont"] = *out.minorFont;
        }
    }
    return out;
}

DeckExtract::Slide DeckExtract::Reader::slide(std::int64_t number, std::string_view part) {
    package_.checkCancel();
    ++slideStamp_;
    DeckExtract::Slide out;
    out.number = number;
    const OOXMLPackage::Rels rels = package_.rels(part);
    const auto root = package_.xml(part);
    if (!root) {
        out.fault = slideFault(package_, part);
        return out;
    }
    out.hidden = root->attribute("show") == std::optional<std::string_view>("0");

    const std::optional<std::string> layout = rels.first("slideLayout");
    const std::optional<std::string> master = sharedRels(layout).first("slideMaster");
    Colors colors;
    if (master) {
        colors.scheme = scheme(*master);
    }
    if (const XML* override =
            root->path({{ns::presentation, "clrMapOvr"}, {ns::drawing, "overrideClrMapping"}})) {
        // An override replaces the master's map as a whole, so names it leaves out are no longer
        // mapped.
        colors.scheme.map.clear();
        for (const OOXML::Attribute& a : override->attributes()) {
            colors.scheme.map[std::string(a.key)] = std::string(a.value);
        }
    }
    const auto layoutRoot = shared(layout);
    const auto masterRoot = shared(master);

    // The theme's text colour: tx1 goes through the map to a slot, so a map with tx1 to lt1 gives
    // the light colour. An unmapped tx1 or an unknown slot falls back to dk1, and without dk1
    // there is no colour.
    std::optional<std::string> textColor;
    {
        const auto mapped = colors.scheme.map.find("tx1");
        const std::string name = mapped != colors.scheme.map.end() ? mapped->second : "dk1";
        auto found = colors.scheme.colors.find(name);
        if (found == colors.scheme.colors.end()) {
            found = colors.scheme.colors.find("dk1");
        }
        if (found != colors.scheme.colors.end()) {
            textColor = found->second;
        }
    }
    // The second names are the keys that walk() and the notes below pass as `style`, so they have
    // to match. A master style without a usable fill takes the text colour.
    for (const auto& [element, key] : std::array<std::pair<std::string_view, std::string_view>, 3>{
             {{"titleStyle", "title"}, {"bodyStyle", "body"}, {"otherStyle", "other"}}}) {
        const XML* fill = masterRoot ? masterRoot->path({{ns::presentation, "txStyles"},
                                                         {ns::presentation, element},
                                                         {ns::drawing, "lvl1pPr"},
                                                         {ns::drawing, "defRPr"},
                                                         {ns::drawing, "solidFill"}})
                                     : nullptr;
        std::optional<std::string> color = fill ? cut7(colors.resolve(*fill)) : std::nullopt;
        if (!color) {
            color = textColor;
        }
        if (color) {
            colors.defaults[std::string(key)] = *color;
        }
    }

    out.background = background(root.get(), colors);
    if (!out.background) {
        out.background = background(layoutRoot.get(), colors);
    }
    if (!out.background) {
        out.background = background(masterRoot.get(), colors);
    }

    // The background counts as dominant until a panel of at least 933120 square pixels is found. A
    // half-slide panel of 960 x 1080 has 1036800 and takes over; one of 960 x 540 has 518400 and
    // does not.
    out.dominant = out.background;
    if (const XML* tree = root->path({{ns::presentation, "cSld"}, {ns::presentation, "spTree"}})) {
        std::int64_t counter = 0;
        std::vector<Panel> panels;
        walk(*tree, rels, Transform{}, colors,
             Placeholders{layoutRoot.get(), masterRoot.get(), places(layout), places(master)},
             out.elements, counter, panels);
        const Panel* largest = nullptr;
        for (const Panel& p : panels) {
            if (!largest || p.area > largest->area) {
                largest = &p;
            }
        }
        if (largest && static_cast<__int128>(largest->area) * 100 >= dominantAreaTimes100) {
            out.dominant = largest->color;
        }
    }

    // What the layout and master show on this slide, unless the slide (or the layout, for
    // the master) turns their shapes off.
    const auto showsTemplate = [](const XML* e) {
        return !e || e->attribute("showMasterSp") != std::optional<std::string_view>("0");
    };
    // A root is non-null only when its path was found, so *layout and *master can be read here.
    // The master's pictures depend on both switches, the slide's and the layout's.
    if (showsTemplate(root.get()) && layoutRoot) {
        out.layoutPictures = templatePictures(*layout);
        if (showsTemplate(layoutRoot.get()) && masterRoot) {
            const auto& fromMaster = templatePictures(*master);
            out.layoutPictures.insert(out.layoutPictures.end(), fromMaster.begin(),
                                      fromMaster.end());
        }
    }

    for (const OOXMLPackage::Rels::Entry& rel : rels.entries) {
        if (rel.kind != "notesSlide") {
            continue;
        }
        const auto notes = package_.xml(rel.target);
        if (!notes) {
            continue;
        }
        std::string text;
        bool any = false;
        for (const XML* sp : notes->all({ns::presentation, "sp"})) {
            const XML* ph = sp->path({{ns::presentation, "nvSpPr"},
                                      {ns::presentation, "nvPr"},
                                      {ns::presentation, "ph"}});
            const XML* body = sp->child({ns::presentation, "txBody"});
            if (!ph || ph->attribute("type") != std::optional<std::string_view>("body") || !body) {
                continue;
            }
            for (const DeckExtract::Paragraph& p : paragraphs(*body, colors, scale_, "other")) {
                const std::string line = p.text();
                if (OOXML::trimmedSpaces(line).empty()) {
                    continue;
                }
                text += (any ? "\n" : "") + line;
                any = true;
            }
        }
        out.notes = std::move(text);
    }
    return out;
}

// Takes a frame from group coordinates to slide pixels: positions get the offset and the scale,
// sizes the scale alone. With no group and a scale of 1 / 6350, x = 6096000 becomes 960. A frame
// with a missing or unreadable number gives nothing, which lets walk() try the inherited one.
std::optional<DeckExtract::Box> DeckExtract::Reader::box(const XML* xfrm,
                                                         const Transform& t) const {
    if (!xfrm) {
        return std::nullopt;
    }
    const XML* off = xfrm->child({ns::drawing, "off"});
    const XML* ext = xfrm->child({ns::drawing, "ext"});
    const auto x = number(off, "x");
    const auto y = number(off, "y");
    const auto cx = number(ext, "cx");
    const auto cy = number(ext, "cy");
    if (!x || !y || !cx || !cy) {
        return std::nullopt;
    }
    const auto bx = OOXML::roundedInteger(scale_ * (t.ox + t.sx * *x));
    const auto by = OOXML::roundedInteger(scale_ * (t.oy + t.sy * *y));
    const auto bw = OOXML::roundedInteger(scale_ * (t.sx * *cx));
    const auto bh = OOXML::roundedInteger(scale_ * (t.sy * *cy));
    // Coordinates beyond 64 bits are no position at all.
    if (!bx || !by || !bw || !bh) {
        return std::nullopt;
    }
    return DeckExtract::Box{*bx, *by, *bw, *bh};
}

// Goes through the shapes in document order and down into groups. `elements`, `counter` and
// `panels` are shared by the whole recursion, so ids run on across groups. A shape becomes a
// picture, a text or a panel, tried in that order, or nothing.
void DeckExtract::Reader::walk(const XML& tree, const OOXMLPackage::Rels& rels,
                               const Transform& transform, const Colors& colors,
                               const Placeholders& places,
                               std::vector<DeckExtract::Element>& elements, std::int64_t& counter,
                               std::vector<Panel>& panels) const {
    for (const XML* child : tree.children()) {
        const std::string_view name = child->name();
        if (name == "AlternateContent") {
            // The branches describe the same content for different readers; taking one avoids
            // duplicates. Fallback is used when there is no Choice.
            const XML* branch = child->child({ns::markupCompatibility, "Choice"});
            if (!branch) {
                branch = child->child({ns::markupCompatibility, "Fallback"});
            }
            if (branch) {
                walk(*branch, rels, transform, colors, places, elements, counter, panels);
            }
            continue;
        }
        if (name == "grpSp") {
            Transform inner = transform;
            const XML* xfrm = child->path({{ns::presentation, "grpSpPr"}, {ns::drawing, "xfrm"}});
            const XML* off = xfrm ? xfrm->child({ns::drawing, "off"}) : nullptr;
            const XML* ext = xfrm ? xfrm->child({ns::drawing, "ext"}) : nullptr;
            const XML* chOff = xfrm ? xfrm->child({ns::drawing, "chOff"}) : nullptr;
            const XML* chExt = xfrm ? xfrm->child({ns::drawing, "chExt"}) : nullptr;
            // Unless the four parts of the frame are present, the children are placed as if the
            // group were not there.
            if (off && ext && chOff && chExt) {
                const auto value = [](const XML* e, std::string_view a) {
                    return number(e, a).value_or(0);
                };
                const double chCx = value(chExt, "cx");
                const double chCy = value(chExt, "cy");
                // Size of the group in its parent over the size of its inner coordinate space. An
                // inner size of 0 leaves the scale at 1 and avoids the division.
                const double sx = chCx == 0 ? 1 : value(ext, "cx") / chCx;
                const double sy = chCy == 0 ? 1 : value(ext, "cy") / chCy;
                // Composes the outer transform with this group's. With an identity outer
                // transform, off 100, ext 200, chOff 0 and chExt 400, sx is 0.5 and ox is 100, so
                // a child at x = 40 lands at 120.
                inner.ox = transform.ox + transform.sx * (value(off, "x") - sx * value(chOff, "x"));
                inner.oy = transform.oy + transform.sy * (value(off, "y") - sy * value(chOff, "y"));
                inner.sx = transform.sx * sx;
                inner.sy = transform.sy * sy;
            }
            walk(*child, rels, inner, colors, places, elements, counter, panels);
            continue;
        }
        if (name != "pic" && name != "sp") {
            continue;
        }
        // Counted before it is known whether the shape yields an element, so ids can have gaps: a
        // plain panel followed by a title leaves the title with id 2.
        const std::int64_t id = ++counter;
        const XML* spPr = child->child({ns::presentation, "spPr"});
        const XML* ph = child->first({ns::presentation, "ph"});
        std::optional<DeckExtract::Box> placed =
            box(spPr ? spPr->child({ns::drawing, "xfrm"}) : nullptr, transform);
        if (!placed && ph) {
            placed = box(places.xfrm(*ph), transform);
        }
        const DeckExtract::Box where = placed.value_or(DeckExtract::Box{});

        const XML* blipFill = name == "pic" ? child->child({ns::presentation, "blipFill"})
                              : spPr        ? spPr->child({ns::drawing, "blipFill"})
                                            : nullptr;
        const XML* blip = blipFill ? blipFill->child({ns::drawing, "blip"}) : nullptr;
        // The embed id is looked up in the relations of the part being walked, so `rels` has to
        // belong to `tree`. An image of a type that cannot be shown falls through to the text and
        // fill checks.
        if (const auto embed = blip ? blip->attribute(ns::relationships, "embed") : std::nullopt) {
            const auto target = rels.target(*embed);
            if (target && DeckText::showableMedia.contains(OOXML::extension(*target))) {
                const XML* cNvPr = child->first({ns::presentation, "cNvPr"});
                elements.push_back(
                    {id, where,
                     DeckExtract::Element::Picture{
                         *target, alt(cNvPr ? cNvPr->attribute("descr").value_or("") : "")}});
                continue;
            }
        }

        if (const XML* txBody = child->child({ns::presentation, "txBody"})) {
            const auto type = ph ? ph->attribute("type") : std::nullopt;
            if (type && DeckText::noisePlaceholders.contains(*type)) {
                continue;
            }
            const std::string_view style = !ph ? "other"
                                           : (type == std::optional<std::string_view>("title") ||
                                              type == std::optional<std::string_view>("ctrTitle"))
                                               ? "title"
                                               : "body";
            std::vector<DeckExtract::Paragraph> kept;
            for (DeckExtract::Paragraph& p : paragraphs(*txBody, colors, scale_, style)) {
                if (!text::trimmed(p.text()).empty()) {
                    kept.push_back(std::move(p));
                }
            }
            // A text box with nothing but blank paragraphs is no element, which keeps the list in
            // Element non-empty; the shape can still count as a panel.
            if (!kept.empty()) {
                elements.push_back({id, where, std::move(kept)});
                continue;
            }
        }

        if (const XML* fill = spPr ? spPr->child({ns::drawing, "solidFill"}) : nullptr) {
            const auto color = colors.resolve(*fill);
            if (color && color->size() == 7) {
                panels.push_back({*color, area(where)});
            }
        }
    }
}

// Reads paragraphs with the formatting settled per run, from the nearest level to the farthest:
// the run's own rPr, the paragraph's defRPr, the list's first-level defRPr. Empty paragraphs are
// returned too; the callers drop them.
std::vector<DeckExtract::Paragraph> DeckExtract::Reader::paragraphs(const XML& txBody,
                                                                    const Colors& colors,
                                                                    double scale,
                                                                    std::string_view style) {
    const XML* listDefaults =
        txBody.path({{ns::drawing, "lstStyle"}, {ns::drawing, "lvl1pPr"}, {ns::drawing, "defRPr"}});
    std::vector<DeckExtract::Paragraph> out;
    for (const XML* p : txBody.children({ns::drawing, "p"})) {
        const XML* pPr = p->child({ns::drawing, "pPr"});
        const XML* paragraphDefaults = pPr ? pPr->child({ns::drawing, "defRPr"}) : nullptr;
        std::vector<DeckExtract::Run> runs;
        for (const XML* child : p->children()) {
            const std::string_view name = child->name();
            if (name == "br") {
                if (!runs.empty()) {
                    runs.back().text += '\n';
                }
                continue;
            }
            if (name != "r" && name != "fld") {
                continue;
            }
            DeckExtract::Run run;
            if (const XML* t = child->child({ns::drawing, "t"})) {
                run.text = std::string(t->text());
            }
            std::vector<const XML*> chain;
            for (const XML* e :
                 {child->child({ns::drawing, "rPr"}), paragraphDefaults, listDefaults}) {
                if (e) {
                    chain.push_back(e);
                }
            }
            // A fill that cannot be resolved does not end the search; the next level is tried.
            for (const XML* e : chain) {
                if (const XML* fill = e->child({ns::drawing, "solidFill"})) {
                    if (auto color = colors.resolve(*fill)) {
                        run.color = cut7(std::move(color));
                        break;
                    }
                }
            }
            // Marks the colour as not set in the text itself, even when the style has no default
            // and the colour stays empty.
            if (!run.color) {
                run.inherited = true;
                if (const auto it = colors.defaults.find(std::string(style));
                    it != colors.defaults.end()) {
                    run.color = it->second;
                }
            }
            // The nearest level that has the attribute decides, even with a value that switches it
            // off: b="0" on the run beats b="1" in the list defaults.
            const auto decide = [&](std::string_view attribute) -> std::optional<std::string_view> {
                for (const XML* e : chain) {
                    if (const auto value = e->attribute(attribute)) {
                        return value;
                    }
                }
                return std::nullopt;
            };
            if (const auto sz = decide("sz")) {
                // sz is in hundredths of a point and a point is 12700 file units: 1800 gives 18 x
                // 12700 = 228600, which is 36 px at a scale of 1 / 6350.
                if (const auto hundredths = OOXML::parseNumber(*sz)) {
                    run.px = OOXML::roundedInteger(scale * (*hundredths / 100 * 12700));
                }
            }
            for (const XML* e : chain) {
                const XML* latin = e->child({ns::drawing, "latin"});
                if (const auto face = latin ? latin->attribute("typeface") : std::nullopt) {
                    run.font = std::string(*face);
                    break;
                }
            }
            run.bold = decide("b") == std::optional<std::string_view>("1");
            run.italic = decide("i") == std::optional<std::string_view>("1");
            const auto u = decide("u");
            run.underline = u && *u != "none";
            runs.push_back(std::move(run));
        }
        DeckExtract::Paragraph paragraph;
        // Joins neighbours that differ in text alone, since files often split a word over several
        // runs: "Pre" and "view" become "Preview". The comparison has to name the formatting
        // fields, as a difference in one left out would be merged away.
        for (DeckExtract::Run& run : runs) {
            if (!paragraph.runs.empty()) {
                DeckExtract::Run& last = paragraph.runs.back();
                if (last.color == run.color && last.inherited == run.inherited &&
                    last.px == run.px && last.font == run.font && last.bold == run.bold &&
                    last.italic == run.italic && last.underline == run.underline) {
                    last.text += run.text;
                    continue;
                }
            }
            paragraph.runs.push_back(std::move(run));
        }
        paragraph.level =
            OOXML::parseInteger(pPr ? pPr->attribute("lvl").value_or("") : "").value_or(0);
        out.push_back(std::move(paragraph));
    }
    return out;
}

// Accepts a null root, so slide() can ask layout and master without checks. A solid fill in bgPr
// comes first, then the colour in bgRef; with neither there is no result and the caller goes on to
// the next level.
std::optional<std::string> DeckExtract::Reader::background(const XML* root, const Colors& colors) {
    const XML* bg =
        root ? root->path({{ns::presentation, "cSld"}, {ns::presentation, "bg"}}) : nullptr;
    if (!bg) {
        return std::nullopt;
    }
    if (const XML* bgPr = bg->child({ns::presentation, "bgPr"})) {
        if (const XML* fill = bgPr->child({ns::drawing, "solidFill"})) {
            return cut7(colors.resolve(*fill));
        }
    }
    if (const XML* ref = bg->child({ns::presentation, "bgRef"})) {
        return cut7(colors.resolve(*ref));
    }
    return std::nullopt;
}

// Takes the first non-empty line of the description. For a line break followed by "Logo", `start`
// moves from 0 to 1, and the line then ends at the next break or at the end of the text.
std::string DeckExtract::Reader::alt(std::string_view description) {
    std::string_view line;
    std::size_t at = 0;
    std::size_t start = 0;
    for (;;) {
        // nextCodePoint moves `at` past the character, so the end of the line has to be remembered
        // before it.
        const std::size_t before = at;
        const bool end = at >= description.size();
        bool lineBreak = false;
        if (!end) {
            const auto cp = text::nextCodePoint(description, at);
            lineBreak = cp && text::isNewline(*cp);
        }
        if (end || lineBreak) {
            if (before > start) {
                line = description.substr(start, before - start);
                break;
            }
            if (end) {
                break;
            }
            start = at;
        }
    }
    const std::string lower = text::lowercased(line);
    // A description that ends like an image file name says nothing about the picture and is
    // dropped: "image1.PNG" gives an empty string.
    if (lower.ends_with(".png") || lower.ends_with(".jpg") || lower.ends_with(".jpeg")) {
        return {};
    }
    return std::string(OOXML::trimmedSpaces(line));
}

}  // namespace dorediz::agent
