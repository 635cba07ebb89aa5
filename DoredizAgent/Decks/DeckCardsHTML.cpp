/*
 * Turns one card, and separately the logo, into the HTML text of a cue. html() prunes the card,
 * uses the surface's luminance to choose which set of pictures needs a backing, lets a CardHTML
 * render the text pieces and list items, and joins them in the order the card type calls for,
 * behind the scoped sheet from style(). Display text goes through rich() and picture file names
 * through htmlEscaped(). The class names written into the markup and the selectors in style()
 * belong together and have to change together.
 */
#include <fmt/format.h>

#include "DoredizAgent/Decks/DeckCards.h"
#include "DoredizAgent/Presentation/Color.h"
#include "DoredizAgent/Text/HTML.h"
#include "DoredizAgent/Text/Regex.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {
namespace {


// The pointer refers into `owner`; null makes callers leave an element out or render it empty. A
// call text(...) in this namespace finds this function, while text:: still finds the namespace,
// because lookup before "::" ignores functions.
const std::string* text(const JSONValue& owner, std::string_view name) {
    return owner.stringMember(name);
}

// Renders one card; the look's surface decides which pictures get a backing.
class CardHTML {
  public:
    // Only references are kept, so the card, the picture set and the lookup must outlive the
    // renderer. html() ensures this with its local pruned card and its own parameters.
    CardHTML(const JSONValue& card, const std::set<std::string>& chips,
             const DeckCards::FileLookup& file)
        : card_(card), chips_(chips), file_(file) {}

    // "<img …>" for a member naming a picture that has a file, else empty.
    std::string img(const JSONValue& owner, std::string_view name) const {
        const std::string* id = text(owner, name);
        // Calling an empty std::function throws, so a lookup that was not given is treated like a
        // missing picture.
        if (!id || !file_) {
            return {};
        }
        const auto found = file_(*id);
        return found ? "<img src=\"files/" + text::htmlEscaped(*found) + "\" alt=\"\">" : std::string();
    }

    // An absent member yields no element at all, unless `always` is set: then the tags are written
    // with nothing between them. html() sets it for the title.
    std::string piece(std::string_view open, std::string_view name, std::string_view close,
                      bool always = false) const {
        const std::string* t = text(card_, name);
        if (!t && !always) {
            return {};
        }
        return std::string(open) + DeckCards::rich(t) + std::string(close);
    }

    std::string tile(const JSONValue& item, bool cardHasIcons) const {
        const std::string picture = img(item, "icon");
        if (!picture.empty()) {
            // The dereference holds because a non-empty `picture` means img() has just found this
            // same member as text.
            const bool chip = chips_.contains(*text(item, "icon"));
            return std::string("<span class=\"tile") + (chip ? " chip" : "") + "\">" + picture +
                   "</span>";
        }
        // The empty span fills the 76px icon column. With three rows and an icon only on the
        // second, rows 1 and 3 get the span, so all three texts line up; without it their text
        // would slide into the icon column.
        return cardHasIcons ? "<span></span>" : "";
    }

    static std::string sub(const JSONValue& item) {
        const std::string* t = text(item, "text");
        return t ? "<br><span class=\"sub\">" + DeckCards::rich(t) + "</span>" : std::string();
    }

    // The children written for a row must match the columns style() gives it: text alone when
    // bare, otherwise tile and text, and for steps the number in front of either. `position`
    // counts from 1 and is read by steps only. A type that matches no test is rendered as a quote.
    std::string item(std::string_view type, const JSONValue& item, std::size_t position,
                     bool cardHasIcons) const {
        if (type == "rows") {
            const std::string t = tile(item, cardHasIcons);
            return (t.empty() ? "<li class=\"row bare\">" : "<li class=\"row\">" + t) +
                   "<span>" + DeckCards::rich(text(item, "text")) + "</span></li>";
        }
        if (type == "steps") {
            const std::string t = tile(item, cardHasIcons);
            return std::string(t.empty() ? "<li class=\"row bare\">" : "<li class=\"row\">") +
                   "<span class=\"n\">" + std::to_string(position) + "</span>" + t +
                   "<span><b>" + DeckCards::rich(text(item, "label")) + "</b>" + sub(item) +
                   "</span></li>";
        }
        if (type == "people") {
            const std::string* role = text(item, "role");
            // The face span is written even without a photo, so the name stays in the second grid
            // column.
            return "<li class=\"row person\"><span class=\"face\">" + img(item, "photo") +
                   "</span><span><b>" + DeckCards::rich(text(item, "name")) + "</b>" +
                   (role ? " <span class=\"em\">" + DeckCards::rich(role) + "</span>" : "") +
                   sub(item) + "</span></li>";
        }
        if (type == "numbers") {
            return "<li><span class=\"big em\">" + DeckCards::rich(text(item, "value")) +
                   "</span><span class=\"lab\">" + DeckCards::rich(text(item, "label")) +
                   "</span></li>";
        }
        const std::string* who = text(item, "who");
        return "<li><q>" + DeckCards::rich(text(item, "text")) + "</q>" +
               (who ? "<span class=\"who\">" + DeckCards::rich(who) + "</span>" : "") + "</li>";
    }

    // Gives an empty string for a type without a list, and for a list member that is missing or
    // not an array. Items past the type's limit are left out.
    std::string items(std::string_view type) const {
        const auto list = DeckCards::items(type);
        const JSONValue* member = list ? card_.member(list->key) : nullptr;
        const JSONValue::Array* given = member ? member->array() : nullptr;
        if (!given) {
            return {};
        }
        // Takes the place of an item that is not an object, so later items keep their numbers:
        // with such an item second in a list of steps, the next one is still number 3. Being
        // static, it outlives the pointers in `shown`.
        static const JSONValue none;
        std::vector<const JSONValue*> shown;
        for (std::size_t i = 0; i < given->size() && i < list->limit; ++i) {
            shown.push_back((*given)[i].object() ? &(*given)[i] : &none);
        }
        // Settled before any item is written, since the first row's layout depends on whether a
        // later row has an icon. The lookup can run here and again in tile(), so it has to answer
        // the same for an id both times.
        bool icons = false;
        for (const JSONValue* i : shown) {
            icons = icons || !img(*i, "icon").empty();
        }
        std::string out;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            out += item(type, *shown[i], i + 1, icons);
        }
        return out;
    }

  private:
    const JSONValue& card_;
    const std::set<std::string>& chips_;
    const DeckCards::FileLookup& file_;
};

}  // namespace

// Exactly 0.4 counts as light. html() and style() both decide by this function, so the set of
// backed pictures and the backing colour agree.
bool DeckCards::isDark(std::string_view surface) {
    return Color::luminance(surface) < 0.4;
}

std::string DeckCards::rich(const std::string* given) {
    if (!given) {
        return {};
    }
    // The lazy groups stop at the nearest closing mark, so "[[a]] or [[b]]" gives two spans rather
    // than one. They need at least one character, so a lone "[[]]" stays as written.
    static const text::Regex emphasis(R"(\[\[(.+?)\]\])");
    static const text::Regex underline(R"(__(.+?)__)");
    // Escaping has to come first; done afterwards it would turn the spans added here into visible
    // text.
    std::string out = emphasis.replaceAll(text::htmlEscaped(*given), R"(<span class="em">$1</span>)");
    // Works on the result of the first pass, so "[[__x__]]" becomes a "u" span inside an "em"
    // span. The markup added by the first pass must therefore contain no double underscore.
    return underline.replaceAll(out, R"(<span class="u">$1</span>)");
}

std::string DeckCards::safeFontName(std::string_view font) {
    // The name stands in a quoted string inside a scoped style element, and the workspace
    // reads the html as text ("#cue-" scopes, "font-size:", "url(//"). So of ASCII only
    // letters, digits and punctuation that can neither end the string, the rule or the
    // element nor start a selector, a declaration or a comment are kept; other scripts'
    // letters stay (no CSS syntax is outside ASCII), control characters go.
    std::string out;
    std::size_t at = 0;
    // The loop relies on nextCodePoint moving `at` forward even when it yields nothing; such bytes
    // are dropped.
    while (at < font.size()) {
        const std::size_t start = at;
        const auto cp = text::nextCodePoint(font, at);
        if (!cp) {
            continue;
        }
        bool keep = false;
        if (*cp < 0x80) {
            const char c = static_cast<char>(*cp);
            // The name A/B: "C" comes out as AB C, for instance. Parentheses may stay because "/"
            // is dropped, so "url(//" cannot form.
            keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   std::string_view(" -_.,&+()!").find(c) != std::string_view::npos;
        } else {
            // Drops U+0080 to U+009F, which are control characters too, and the Unicode line and
            // paragraph separators.
            keep = !(*cp <= 0x9F || *cp == 0x2028 || *cp == 0x2029);
        }
        if (keep) {
            out.append(font.substr(start, at - start));
        }
    }
    return std::string(text::trimmed(out));
}

std::string DeckCards::style(std::string_view cueID, const DeckExtract::Look& look) {
    const bool dark = isDark(look.surface);
    const std::string font = look.font ? safeFontName(*look.font) : std::string();
    // The comma belongs to the optional part, so the font list stays valid when no name is left.
    const std::string fonts = font.empty() ? "" : "\"" + font + "\", ";
    const std::string fill = dark ? "rgba(0, 0, 0, 0.18)" : "rgba(0, 0, 0, 0.06)";
    // The backing contrasts with the surface: near white on a dark one, the ink colour on a light
    // one.
    const std::string chip = dark ? "#F2F2F2" : "var(--ink)";
    const std::string width = std::to_string(slot.width);
    // The loop below puts "#cue-" and the id in front of each entry once, so an entry may hold
    // only one rule with one selector; a second would apply outside the cue. The leading space
    // makes it a descendant selector, as in "#cue-intro .title". Order matters between equally
    // specific rules: ".person" must follow ".row" for its 96px column to replace the 76px one.
    const std::string rules[] = {
        " .card { --surface: " + look.surface + "; --ink: " + look.ink + "; --ink-2: " +
            look.ink2 + "; --accent: " + look.accent + "; --fill: " + fill + "; --font: " +
            fonts + "-apple-system, \"Helvetica Neue\", sans-serif; }",
        " .card { --font-display: var(--font); --rim: none; --radius: 20px; --radius-inner: "
        "12px; --weight-title: 600; --weight-body: 500;\n  width: " +
            width + "px; max-width: " + width +
            "px; padding: 36px 40px 44px; font-family: var(--font); font-weight: 500; "
            "text-shadow: none; box-shadow: 0 18px 48px rgba(0, 0, 0, 0.35); }",
        // Wholly inside the bottom padding: a bar on the card's edge reads as one the edge cuts.
        " .card::after { content: \"\"; position: absolute; left: 40px; bottom: 20px; width: 96px; "
        "height: 6px; background: var(--accent); border-radius: 3px; }",
        " .title { margin: 0; font-size: 46px; line-height: 1.12; font-weight: 600; }",
        " .em { color: var(--accent); }",
        " .u { text-decoration: underline var(--accent) 4px; text-underline-offset: 8px; }",
        " .kick { margin: 0 0 10px; font-size: 24px; font-weight: 700; color: var(--ink-2); }",
        " .line { margin: 22px 0 0; font-size: 30px; line-height: 1.25; }",
        " .foot { margin: 22px 0 0; font-size: 24px; font-weight: 700; color: var(--ink-2); }",
        " .rows { list-style: none; margin: 26px 0 0; padding: 0; display: flex; "
        "flex-direction: column; gap: 18px; }",
        " .row { display: grid; grid-template-columns: 76px 1fr; gap: 18px; align-items: "
        "center; font-size: 28px; line-height: 1.22; }",
        " .row.bare { grid-template-columns: 1fr; }",
        " .steps .row { grid-template-columns: 34px 76px 1fr; }",
        " .steps .row.bare { grid-template-columns: 34px 1fr; }",
        " .n { font-size: 34px; font-weight: 700; color: var(--accent); }",
        " .sub { font-size: 24px; font-weight: 700; color: var(--ink-2); }",
        " .tile { width: 76px; height: 76px; border-radius: var(--radius-inner); background: "
        "var(--fill); display: grid; place-items: center; }",
        " .tile.chip { background: " + chip + "; }",
        " .tile img { width: 54px; height: 54px; object-fit: contain; }",
        " .person { grid-template-columns: 96px 1fr; }",
        " .face img { width: 96px; height: 96px; object-fit: cover; object-position: top; "
        "border-radius: 50%; background: var(--fill); }",
        " .nums { list-style: none; margin: 26px 0 0; padding: 0; display: flex; "
        "flex-direction: column; gap: 14px; }",
        " .nums li { display: flex; flex-direction: column; }",
        " .big { font-size: 58px; font-weight: 700; line-height: 1.05; }",
        " .lab { font-size: 26px; font-weight: 700; color: var(--ink-2); }",
        " .hero img { max-height: 220px; margin: 24px 0 0; }",
        " .shot { margin: 24px 0 0; border-radius: var(--radius-inner); overflow: hidden; "
        "background: #FFFFFF; }",
        " .shot img { width: 100%; max-height: 420px; object-fit: contain; }",
        " .quotes { list-style: none; margin: 24px 0 0; padding: 0; display: flex; "
        "flex-direction: column; gap: 20px; }",
        " q { display: block; font-size: 26px; font-weight: 700; font-style: italic; "
        "line-height: 1.3; }",
        " .who { display: block; margin-top: 6px; font-size: 24px; font-weight: 700; color: "
        "var(--ink-2); }",
    };
    std::string out = "<style>\n";
    for (const std::string& rule : rules) {
        out += "#cue-";
        out += cueID;
        out += rule;
        out += "\n";
    }
    return out + "</style>";
}

std::string DeckCards::html(const JSONValue& given, std::string_view cueID,
                            const DeckExtract::Look& look, const std::set<std::string>& dark,
                            const std::set<std::string>& light, const FileLookup& file) {
    // Pruning first makes blank text count as absent, so no empty kicker, line or foot element is
    // written.
    const JSONValue card = pruned(given);
    const std::set<std::string>& chips = isDark(look.surface) ? dark : light;
    const CardHTML r(card, chips, file);

    // A missing or unknown type is shown as a statement instead of failing.
    std::string type = "statement";
    if (const JSONValue::Object* o = card.object(); o && !o->empty()) {
        if (const std::string* t = card.stringMember("type")) {
            const auto& all = types();
            if (std::find(all.begin(), all.end(), *t) != all.end()) {
                type = *t;
            }
        }
    }
    // The pieces are rendered for every type, but each layout below uses only some: a kicker on a
    // "steps" card, for example, does not appear.
    const std::string kicker = r.piece("<p class=\"kick\">", "kicker", "</p>");
    const std::string title = r.piece("<h2 class=\"title\">", "title", "</h2>", true);
    const std::string foot = r.piece("<p class=\"foot\">", "foot", "</p>");
    const std::string line = r.piece("<p class=\"line\">", "line", "</p>");
    const std::string items = r.items(type);

    std::string body;
    if (type == "statement") {
        const std::string picture = r.img(card, "picture");
        body = kicker + title + line +
               (picture.empty() ? "" : "<div class=\"hero\">" + picture + "</div>");
    } else if (type == "rows") {
        body = kicker + title + "<ul class=\"rows\">" + items + "</ul>" + foot;
    } else if (type == "steps") {
        body = title + "<ul class=\"rows steps\">" + items + "</ul>" + foot;
    } else if (type == "people") {
        body = title + "<ul class=\"rows\">" + items + "</ul>" + foot;
    } else if (type == "numbers") {
        body = kicker + title + "<ul class=\"nums\">" + items + "</ul>" + foot;
    } else if (type == "picture") {
        body = title + "<div class=\"shot\">" + r.img(card, "picture") + "</div>" + line;
    } else {
        // Reached by "quotes", and by any type added to types() without a branch of its own here.
        body = title + "<ul class=\"quotes\">" + items + "</ul>";
    }
    return "<div class=\"card\">\n" + style(cueID, look) + "\n" + body + "\n</div>\n";
}

// Takes a file name, not a picture id, so the lookup is already done by the caller. The sheet is a
// short one of its own, without the rules of style().
std::string DeckCards::logoHTML(std::string_view cueID, std::string_view file,
                                const DeckExtract::Look& look) {
    const std::string id(cueID);
    return "<div class=\"card pill\">\n<style>\n#cue-" + id + " .card { --surface: " +
           look.surface +
           "; --rim: none; padding: 12px 22px; min-width: 0; box-shadow: 0 10px 30px rgba(0, "
           "0, 0, 0.3); }\n#cue-" +
           id + " img { height: 48px; width: auto; }\n</style>\n<img src=\"files/" +
           text::htmlEscaped(file) + "\" alt=\"\">\n</div>\n";
}

}  // namespace dorediz::agent
