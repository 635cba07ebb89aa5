// pptx-extract DECK [--json]
// Prints the geometric reading of a PowerPoint deck: boxes, runs, colours, notes, look, logo.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/ZipArchive.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Log.h"

namespace {

using dorediz::agent::DeckExtract;
using nlohmann::ordered_json;

// Writes JSON laid out exactly as nlohmann's dump(2) lays it out, value by value: one tree of
// a deck of 160,000 slides, or of a slide of 80,000 pictures, would take several times the
// reading's own memory and most of the tool's time.
class IndentedJSON {
  public:
    // `indent`: the column of the line the first value starts on.
    IndentedJSON(std::ostream& os, std::size_t indent) : os_(os), indent_(indent) {}
    // Writes what is still held in out_, which would otherwise be lost. The stream is held by
    // reference and must outlive this object.
    ~IndentedJSON() { flush(); }

    // Hands what is written so far to the stream (it is gathered in pieces of some 64 KiB).
    void flush() {
        os_.write(out_.data(), static_cast<std::streamsize>(out_.size()));
        out_.clear();
    }

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    // Returns the writer so that the value can follow in the same statement, as in
    // key("number").value(n). A key must be followed by exactly one value or opened container:
    // afterKey_ tells the following next() to leave out the separator and indentation, which the
    // key has already written.
    IndentedJSON& key(std::string_view name) {
        next();
        string(name);
        out_.append(": ", 2);
        afterKey_ = true;
        return *this;
    }
    void value(std::string_view text) {
        next();
        string(text);
    }
    // Without this overload a C string would go to value(bool) and print as true, because C++
    // prefers the built-in pointer-to-bool conversion to the one that builds a string_view. The
    // names from faultName() depend on it.
    void value(const char* text) { value(std::string_view(text)); }
    // The longest number, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room in 24. A plain int or a double would match this overload and the bool one equally well
    // and needs a cast to compile.
    void value(std::int64_t number) {
        next();
        char digits[24];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
        out_.append(digits, static_cast<std::size_t>(end - digits));
    }
    void value(bool truth) {
        next();
        out_.append(truth ? "true" : "false");
    }
    // An empty optional becomes null, so its key is still present in the output. A filled one goes
    // to the overload for its type, which calls next() itself; calling it here as well would write
    // the separator twice.
    template <typename T>
    void value(const std::optional<T>& maybe) {
        if (maybe) {
            value(*maybe);
        } else {
            next();
            out_.append("null", 4);
        }
    }

  private:
    // Before each value or key: the separator and the indentation of its container.
    void next() {
        // Checked between values and not within one, so out_ can exceed the limit by the length of
        // a long text.
        if (out_.size() >= 65536) {
            flush();
        }
        // The value stands on its key's line, and the key has already marked the container as
        // filled.
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        // The outermost value has no container: it starts right where the stream stands, which
        // lets main place it after a key it has written itself.
        if (filled_.empty()) {
            return;
        }
        // The first value needs just the line break, since the opening bracket was written without
        // one; later ones also need the comma after the value before.
        if (filled_.back()) {
            out_.append(",\n", 2);
        } else {
            out_.push_back('\n');
        }
        filled_.back() = true;
        // Two columns for each open container: with indent_ 2, a slide in the outer array starts
        // at column 4 and its keys at column 6.
        pad(indent_ + 2 * filled_.size());
    }
    // next() must run before the push, because the bracket is itself a value of the container
    // around it. After the push it would be indented as its own first member.
    void open(char bracket) {
        next();
        out_.push_back(bracket);
        filled_.push_back(false);
    }
    // An empty container closes on the same line, as [] or {}. The pop comes before the padding so
    // that the bracket lines up with the line that opened it: closing the outermost array with
    // indent_ 2 pads 2 + 2 * 0 = 2 columns.
    void close(char bracket) {
        const bool filled = filled_.back();
        filled_.pop_back();
        if (filled) {
            out_.push_back('\n');
            pad(indent_ + 2 * filled_.size());
        }
        out_.push_back(bracket);
    }
    void pad(std::size_t n) {
        static const std::string spaces(256, ' ');
        // Copies from one block of 256 spaces, so the depth has no limit: 600 columns would go out
        // as 256, 256 and 88.
        for (std::size_t left = n; left > 0;) {
            const std::size_t chunk = std::min(left, spaces.size());
            out_.append(spaces.data(), static_cast<std::size_t>(chunk));
            left -= chunk;
        }
    }
    // As dump() escapes; text beyond ASCII goes through nlohmann itself, which also refuses
    // text that is not UTF-8 as a whole dump would.
    void string(std::string_view text) {
        // Most texts need no escape at all: one pass to tell, one copy.
        const auto special = [](char c) {
            // Where char is signed, a byte from 0x80 up is negative and would pass for a control
            // character without this cast.
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u >= 0x80 || c == '"' || c == '\\';
        };
        if (std::none_of(text.begin(), text.end(), special)) {
            out_.push_back('"');
            out_.append(text.data(), text.size());
            out_.push_back('"');
            return;
        }
        if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            // dump() returns the text with its quotes, so none are added here. It throws on text
            // that is not UTF-8, and main catches that.
            const std::string dumped = ordered_json(text).dump();
            out_.append(dumped.data(), static_cast<std::size_t>(dumped.size()));
            return;
        }
        out_.push_back('"');
        // Start of the stretch not copied yet. Plain characters are copied in stretches when an
        // escape or the end is reached: for a"b, the quote at index 1 sends out a, then the
        // escape, and sets this to 2, leaving b for the append after the loop.
        std::size_t plain = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            const char* escaped = nullptr;
            char unicode[7];
            switch (c) {
                case '"': escaped = "\\\""; break;
                case '\\': escaped = "\\\\"; break;
                case '\b': escaped = "\\b"; break;
                case '\f': escaped = "\\f"; break;
                case '\n': escaped = "\\n"; break;
                case '\r': escaped = "\\r"; break;
                case '\t': escaped = "\\t"; break;
                default:
                    if (c < 0x20) {
                        std::snprintf(unicode, sizeof unicode, "\\u%04x", static_cast<unsigned>(c));
                        escaped = unicode;
                    }
            }
            // Still null for a character that needs no escape, which then stays part of the
            // current stretch.
            if (escaped) {
                out_.append(text.data() + plain, static_cast<std::size_t>(i - plain));
                out_.append(escaped);
                plain = i + 1;
            }
        }
        out_.append(text.data() + plain, static_cast<std::size_t>(text.size() - plain));
        out_.push_back('"');
    }

    std::ostream& os_;
    std::string out_;
    std::size_t indent_;
    std::vector<bool> filled_;  // for each open container: whether it holds a value yet
    bool afterKey_ = false;
};

// There is no default case, so a compiler that checks enum switches can point out a new
// enumerator. The return after the switch serves values outside the enumeration.
const char* faultName(dorediz::agent::SlideFault fault) {
    using dorediz::agent::SlideFault;
    switch (fault) {
        case SlideFault::none:
            return "none";
        case SlideFault::missing:
            return "missing";
        case SlideFault::damaged:
            return "damaged";
        case SlideFault::tooLarge:
            return "tooLarge";
        case SlideFault::overBudget:
            return "overBudget";
    }
    return "none";
}

// Has no name for "no fault", unlike the overload for slides: main calls it for entries of the
// deck's fault list, and each of those is a fault.
const char* faultName(dorediz::agent::PartFault fault) {
    using dorediz::agent::PartFault;
    switch (fault) {
        case PartFault::damaged:
            return "damaged";
        case PartFault::tooLarge:
            return "tooLarge";
        case PartFault::overBudget:
            return "overBudget";
    }
    return "damaged";
}

// Writes one element, with id and box first for both kinds, then either "picture" or "paragraphs",
// never both. The order of the calls is the order of the keys in the output.
void writeElement(IndentedJSON& json, const DeckExtract::Element& e) {
    json.beginObject();
    json.key("id").value(e.id);
    json.key("box").beginObject();
    json.key("x").value(e.box.x);
    json.key("y").value(e.box.y);
    json.key("width").value(e.box.width);
    json.key("height").value(e.box.height);
    json.endObject();
    if (const auto* picture = std::get_if<DeckExtract::Element::Picture>(&e.kind)) {
        json.key("picture").beginObject();
        json.key("path").value(picture->path);
        json.key("description").value(picture->description);
        json.endObject();
        // The first endObject closes the picture, this one the element. Every begin needs its end
        // on each way out, or all that follows is nested wrongly.
        json.endObject();
        return;
    }
    json.key("paragraphs").beginArray();
    for (const DeckExtract::Paragraph& p : e.paragraphs()) {
        json.beginObject();
        json.key("level").value(p.level);
        json.key("runs").beginArray();
        for (const DeckExtract::Run& r : p.runs) {
            json.beginObject();
            json.key("text").value(r.text);
            json.key("color").value(r.color);
            json.key("inherited").value(r.inherited);
            json.key("px").value(r.px);
            json.key("font").value(r.font);
            json.key("bold").value(r.bold);
            json.key("italic").value(r.italic);
            json.key("underline").value(r.underline);
            json.endObject();
        }
        json.endArray();
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

// Sends a slide straight to the writer and builds no tree for it, so the memory for output does
// not grow with the number of slides.
void writeSlide(IndentedJSON& json, const DeckExtract::Slide& s) {
    json.beginObject();
    json.key("number").value(s.number);
    json.key("hidden").value(s.hidden);
    json.key("background").value(s.background);
    json.key("dominant").value(s.dominant);
    json.key("elements").beginArray();
    for (const DeckExtract::Element& e : s.elements) {
        writeElement(json, e);
    }
    json.endArray();
    json.key("notes").value(s.notes);
    // Only slides that could not be read whole say why.
    if (s.fault != dorediz::agent::SlideFault::none) {
        json.key("fault").value(faultName(s.fault));
    }
    json.endObject();
}

}  // namespace

// Reads the whole deck before printing anything, so a deck that cannot be read leaves standard
// output empty. Then come the JSON up to the slide list, the slides one by one, and the remainder
// of the JSON.
int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine("pptx-extract",
                                                     "usage: pptx-extract DECK [--json]\n");
    commandLine.answerStandardOptions(argc, argv);
    // An option where the deck belongs (a mistyped one) is a wrong command line.
    if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--json") ||
        std::string(argv[1]).starts_with("-")) {
        return commandLine.wrong();
    }
    // Has to come before the first output through the standard streams. Afterwards cout and printf
    // no longer share an order, so the code below writes through streams alone.
    std::ios::sync_with_stdio(false);
    try {
        const DeckExtract deck = DeckExtract::read(std::filesystem::path(argv[1]));
        // The slides are streamed into the place of the empty list in the dump of the rest.
        ordered_json out;
        // Must stay the first key. ordered_json keeps the order of insertion, so the search below
        // meets this key before any text from the deck that might look the same.
        out["slides"] = ordered_json::array();
        out["logo"] = deck.logo;
        out["look"] = {{"surface", deck.look.surface},
                       {"ink", deck.look.ink},
                       {"ink2", deck.look.ink2},
                       {"accent", deck.look.accent},
                       {"font", deck.look.font ? ordered_json(*deck.look.font) : ordered_json(nullptr)}};
        out["flattened"] = deck.isFlattened();
        // The key is left out when no part had a fault, so a reader of the JSON must not count on
        // it.
        if (!deck.faults.empty()) {
            ordered_json faults = ordered_json::array();
            for (const auto& f : deck.faults) {
                faults.push_back({{"part", f.path}, {"fault", faultName(f.fault)}});
            }
            out["faults"] = faults;
        }
        const std::string rest = out.dump(2);
        constexpr std::string_view slidesKey = "\"slides\": ";
        // Position just after the key. The dump starts with a brace, a line break and two spaces,
        // so the key is at 4, is 10 characters long, and this is 14, where the empty list's []
        // stands.
        const std::size_t at = rest.find(slidesKey) + slidesKey.size();
        std::cout.write(rest.data(), static_cast<std::streamsize>(at));
        // 2 is the column of the "slides" key in dump(2), so the closing bracket of the list lines
        // up with it.
        IndentedJSON json(std::cout, 2);
        json.beginArray();
        for (const DeckExtract::Slide& s : deck.slides) {
            writeSlide(json, s);
        }
        json.endArray();
        // Needed before writing to cout directly: the writer lives until the end of the try block,
        // and what it still held would come out after the rest.
        json.flush();
        // Skips the two characters of the empty list, whose place the streamed one has taken.
        std::cout.write(rest.data() + at + 2, static_cast<std::streamsize>(rest.size() - at - 2));
        std::cout << "\n";
        // Told on standard error, so the JSON stays whole. Slides that could not be read do not
        // change the exit status, which is still 0.
        if (const auto unread = deck.unreadSlides(); !unread.empty()) {
            std::cerr << "pptx-extract: "
                      << dorediz::platform::Log::escaped(dorediz::agent::unreadPhrase(unread))
                      << "\n";
        }
    } catch (const dorediz::agent::ZipArchive::ZipError& e) {
        std::cerr << "pptx-extract: " << dorediz::platform::Log::escaped(e.errorDescription())
                  << "\n";
        return 1;
    } catch (const dorediz::agent::DeckText::DeckError& e) {
        std::cerr << "pptx-extract: " << dorediz::platform::Log::escaped(e.errorDescription())
                  << "\n";
        return 1;
    } catch (const std::exception& e) {
        // Stands last because handlers are tried in order. It also receives the error for text
        // that is not UTF-8, and by then part of the JSON may have been written.
        std::cerr << "pptx-extract: " << dorediz::platform::Log::escaped(e.what()) << "\n";
        return 1;
    }
    return 0;
}
