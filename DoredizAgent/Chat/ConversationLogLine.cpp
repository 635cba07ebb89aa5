// The line codec of the conversation log: our own writer, for the exact bytes of the file
// format, and a SAX reader that builds an entry straight from the parser's events, keeps
// nothing of keys it does not know and stops at the first value of the wrong type.
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "DoredizAgent/Chat/ConversationLog.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Text/Utf8.h"
#include "platform/system/Iso8601.h"

namespace dorediz::agent {

namespace {

// --- Writing ----------------------------------------------------------------------------

void putString(std::string& out, std::string_view s) {
    if (!text::isValidUtf8(s)) {
        throw ConversationLog::EncodingError("conversation entry text is not UTF-8");
    }
    // The log escapes "/" as well; its readers have always seen it that way.
    JSONValue::appendQuoted(out, s, true);
}

void putKey(std::string& out, std::string_view key, bool first = false) {
    if (!first) {
        out += ',';
    }
    out += '"';
    out += key;
    out += "\":";
}

void putList(std::string& out, const std::vector<std::string>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        putString(out, list[i]);
    }
    out += ']';
}

void putOptional(std::string& out, std::string_view key, const std::optional<std::string>& value) {
    if (value) {
        putKey(out, key);
        putString(out, *value);
    }
}

void putBool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

void putUndo(std::string& out, const UndoToken& token) {
    out += '{';
    putKey(out, "cueID", true);
    putString(out, token.cueID);
    if (token.deckID) {
        putKey(out, "deckID");
        putString(out, *token.deckID);
    }
    putKey(out, "existed");
    putBool(out, token.existed);
    putKey(out, "id");
    putString(out, token.id);
    if (token.style) {
        putKey(out, "style");
        out += "true";
    }
    out += '}';
}

// --- Reading ----------------------------------------------------------------------------

// The fields of a line, by key; `none` for keys that are read past.
enum class Field {
    none,
    at,
    attachments,
    cueID,
    deckID,
    id,
    kind,
    options,
    source,
    text,
    turn,
    undo,
    undone,
};

Field entryField(std::string_view key) {
    static constexpr std::pair<std::string_view, Field> table[] = {
        {"at", Field::at},           {"attachments", Field::attachments},
        {"cueID", Field::cueID},     {"deckID", Field::deckID},
        {"id", Field::id},           {"kind", Field::kind},
        {"options", Field::options}, {"source", Field::source},
        {"text", Field::text},       {"turn", Field::turn},
        {"undo", Field::undo},       {"undone", Field::undone},
    };
    for (const auto& [name, field] : table) {
        if (name == key) {
            return field;
        }
    }
    return Field::none;
}

constexpr unsigned bit(Field f) {
    return 1u << static_cast<unsigned>(f);
}

enum class TokenField { none, cueID, deckID, existed, id, style };

TokenField tokenField(std::string_view key) {
    if (key == "cueID") {
        return TokenField::cueID;
    }
    if (key == "deckID") {
        return TokenField::deckID;
    }
    if (key == "existed") {
        return TokenField::existed;
    }
    if (key == "id") {
        return TokenField::id;
    }
    if (key == "style") {
        return TokenField::style;
    }
    return TokenField::none;
}

class LineReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    bool null() override {
        if (skip_ > 0) {
            return true;
        }
        switch (where_) {
            case Where::entryValue:
                // Null stands for no value only where a value may be missing.
                switch (field_) {
                    case Field::none:
                        break;
                    case Field::cueID:
                        entry_.cueID.reset();
                        break;
                    case Field::deckID:
                        entry_.deckID.reset();
                        break;
                    case Field::source:
                        entry_.source.reset();
                        break;
                    case Field::turn:
                        entry_.turn.reset();
                        break;
                    case Field::undo:
                        entry_.undo.reset();
                        break;
                    default:
                        return false;
                }
                where_ = Where::entryKey;
                return true;
            case Where::tokenValue:
                switch (tokenField_) {
                    case TokenField::none:
                        break;
                    case TokenField::deckID:
                        token_.deckID.reset();
                        break;
                    case TokenField::style:
                        token_.style = false;
                        break;
                    default:
                        return false;
                }
                where_ = Where::tokenKey;
                return true;
            default:
                return false;
        }
    }

    bool boolean(bool b) override {
        if (skip_ > 0) {
            return true;
        }
        if (where_ == Where::entryValue) {
            if (field_ == Field::undone) {
                entry_.undone = b;
                seen_ |= bit(Field::undone);
            } else if (field_ != Field::none) {
                return false;
            }
            where_ = Where::entryKey;
            return true;
        }
        if (where_ == Where::tokenValue) {
            if (tokenField_ == TokenField::existed) {
                token_.existed = b;
                tokenSeen_ |= 1u << static_cast<unsigned>(TokenField::existed);
            } else if (tokenField_ == TokenField::style) {
                token_.style = b;
            } else if (tokenField_ != TokenField::none) {
                return false;
            }
            where_ = Where::tokenKey;
            return true;
        }
        return false;
    }

    bool number_integer(number_integer_t) override { return number(); }
    bool number_unsigned(number_unsigned_t) override { return number(); }
    bool number_float(number_float_t, const string_t&) override { return number(); }
    bool binary(binary_t&) override { return false; }

    bool string(string_t& s) override {
        if (skip_ > 0) {
            return true;
        }
        switch (where_) {
            case Where::entryValue:
                where_ = Where::entryKey;
                return entryString(s);
            case Where::tokenValue:
                where_ = Where::tokenKey;
                return tokenString(s);
            case Where::list:
                list_->push_back(std::move(s));
                return true;
            default:
                return false;
        }
    }

    bool start_object(std::size_t) override {
        if (++depth_ > ConversationLog::maxDepth) {
            return false;
        }
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        switch (where_) {
            case Where::top:
                where_ = Where::entryKey;
                return true;
            case Where::entryValue:
                if (field_ == Field::none) {
                    skip_ = 1;
                    return true;
                }
                if (field_ != Field::undo) {
                    return false;
                }
                token_ = UndoToken{};
                tokenSeen_ = 0;
                where_ = Where::tokenKey;
                return true;
            case Where::tokenValue:
                if (tokenField_ != TokenField::none) {
                    return false;
                }
                skip_ = 1;
                return true;
            default:
                return false;
        }
    }

    bool key(string_t& k) override {
        if (skip_ > 0) {
            return true;
        }
        if (where_ == Where::entryKey) {
            field_ = entryField(k);
            where_ = Where::entryValue;
            return true;
        }
        if (where_ == Where::tokenKey) {
            tokenField_ = tokenField(k);
            where_ = Where::tokenValue;
            return true;
        }
        return false;
    }

    bool end_object() override {
        --depth_;
        if (skip_ > 0) {
            return leaveSkipped();
        }
        if (where_ == Where::tokenKey) {
            constexpr unsigned required = (1u << static_cast<unsigned>(TokenField::id)) |
                                          (1u << static_cast<unsigned>(TokenField::cueID)) |
                                          (1u << static_cast<unsigned>(TokenField::existed));
            if ((tokenSeen_ & required) != required) {
                return false;
            }
            entry_.undo = std::move(token_);
            where_ = Where::entryKey;
            return true;
        }
        if (where_ == Where::entryKey) {
            where_ = Where::done;
            return true;
        }
        return false;
    }

    bool start_array(std::size_t) override {
        if (++depth_ > ConversationLog::maxDepth) {
            return false;
        }
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        if (where_ == Where::entryValue) {
            if (field_ == Field::attachments || field_ == Field::options) {
                list_ = field_ == Field::attachments ? &entry_.attachments : &entry_.options;
                list_->clear();
                seen_ |= bit(field_);
                where_ = Where::list;
                return true;
            }
            if (field_ == Field::none) {
                skip_ = 1;
                return true;
            }
            return false;
        }
        if (where_ == Where::tokenValue && tokenField_ == TokenField::none) {
            skip_ = 1;
            return true;
        }
        return false;
    }

    bool end_array() override {
        --depth_;
        if (skip_ > 0) {
            return leaveSkipped();
        }
        if (where_ == Where::list) {
            where_ = Where::entryKey;
            return true;
        }
        return false;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    std::optional<ConversationEntry> take() {
        constexpr unsigned required = bit(Field::id) | bit(Field::at) | bit(Field::kind) |
                                      bit(Field::text) | bit(Field::attachments) |
                                      bit(Field::options) | bit(Field::undone);
        if (where_ != Where::done || (seen_ & required) != required) {
            return std::nullopt;
        }
        return std::move(entry_);
    }

  private:
    enum class Where {
        top,         // before the line's object
        entryKey,    // in the entry, before a key or its end
        entryValue,  // after a key of the entry
        list,        // in "attachments" or "options"
        tokenKey,    // in "undo", before a key or its end
        tokenValue,  // after a key of "undo"
        done,        // the entry's object has ended
    };

    bool number() {
        if (skip_ > 0) {
            return true;
        }
        if (where_ == Where::entryValue && field_ == Field::none) {
            where_ = Where::entryKey;
            return true;
        }
        if (where_ == Where::tokenValue && tokenField_ == TokenField::none) {
            where_ = Where::tokenKey;
            return true;
        }
        return false;
    }

    // A value nested under an unknown key has ended one level.
    bool leaveSkipped() {
        if (--skip_ == 0) {
            where_ = where_ == Where::tokenValue ? Where::tokenKey : Where::entryKey;
        }
        return true;
    }

    bool entryString(std::string& s) {
        switch (field_) {
            case Field::none:
                return true;
            case Field::at: {
                const auto at = platform::parseInternetDateTimeClamped(s);
                if (!at) {
                    return false;
                }
                entry_.at = *at;
                break;
            }
            case Field::id:
                entry_.id = std::move(s);
                break;
            case Field::kind: {
                const auto kind = ConversationEntry::kindNamed(s);
                if (!kind) {
                    return false;
                }
                entry_.kind = *kind;
                break;
            }
            case Field::text:
                entry_.text = std::move(s);
                break;
            case Field::cueID:
                entry_.cueID = std::move(s);
                break;
            case Field::deckID:
                entry_.deckID = std::move(s);
                break;
            case Field::source:
                entry_.source = std::move(s);
                break;
            case Field::turn:
                entry_.turn = std::move(s);
                break;
            default:
                return false;
        }
        seen_ |= bit(field_);
        return true;
    }

    bool tokenString(std::string& s) {
        switch (tokenField_) {
            case TokenField::none:
                return true;
            case TokenField::id:
                token_.id = std::move(s);
                break;
            case TokenField::cueID:
                token_.cueID = std::move(s);
                break;
            case TokenField::deckID:
                token_.deckID = std::move(s);
                break;
            default:
                return false;
        }
        tokenSeen_ |= 1u << static_cast<unsigned>(tokenField_);
        return true;
    }

    Where where_ = Where::top;
    Field field_ = Field::none;
    TokenField tokenField_ = TokenField::none;
    std::size_t depth_ = 0;
    std::size_t skip_ = 0;  // levels open inside a value that is read past
    std::vector<std::string>* list_ = nullptr;
    unsigned seen_ = 0;
    unsigned tokenSeen_ = 0;
    ConversationEntry entry_;
    UndoToken token_;
};

// --- Reading lines in the writer's own form -------------------------------------------------

// Well-formed UTF-8, with a quick pass over ASCII: a multi-byte sequence lies wholly inside a
// run of bytes at or above 0x80, so each such run is checked on its own.
bool isUtf8(std::string_view s) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ULL) {
                break;
            }
            i += 8;
        }
        while (i < n && static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
        }
        std::size_t j = i;
        while (j < n && static_cast<unsigned char>(s[j]) >= 0x80) {
            ++j;
        }
        if (j > i && !text::isValidUtf8(s.substr(i, j - i))) {
            return false;
        }
        i = j;
    }
    return true;
}

// Reads a line written by line() (compact, known keys, no nulls, the usual escapes) without
// the general parser's per-character bookkeeping. Anything else, however small the
// difference, is left to the general reader: `unsure`. When it is sure, its answer is the
// general reader's (the fuzz target checks this).
class CanonicalLine {
  public:
    enum class Result { entry, invalid, unsure };

    explicit CanonicalLine(std::string_view line) : s_(line) {}

    Result read(ConversationEntry& entry) {
        if (!take('{')) {
            return Result::unsure;
        }
        unsigned seen = 0;
        std::string key;
        std::string value;
        do {
            if (!string(key) || !take(':')) {
                return Result::unsure;
            }
            const Field field = entryField(key);
            if (field == Field::none || (seen & bit(field))) {
                return Result::unsure;
            }
            seen |= bit(field);
            bool ok = true;
            switch (field) {
                case Field::attachments:
                    ok = list(entry.attachments);
                    break;
                case Field::options:
                    ok = list(entry.options);
                    break;
                case Field::undone:
                    ok = boolean(entry.undone);
                    break;
                case Field::undo: {
                    UndoToken token;
                    const Result r = undo(token);
                    if (r != Result::entry) {
                        return r;
                    }
                    entry.undo = std::move(token);
                    break;
                }
                default: {
                    if (!string(value)) {
                        return Result::unsure;
                    }
                    if (!setText(entry, field, value)) {
                        return Result::invalid;
                    }
                }
            }
            if (!ok) {
                return Result::unsure;
            }
        } while (take(','));
        if (!take('}') || at_ != s_.size()) {
            return Result::unsure;
        }
        constexpr unsigned required = bit(Field::id) | bit(Field::at) | bit(Field::kind) |
                                      bit(Field::text) | bit(Field::attachments) |
                                      bit(Field::options) | bit(Field::undone);
        return (seen & required) == required ? Result::entry : Result::invalid;
    }

  private:
    bool take(char c) {
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    bool literal(std::string_view word) {
        if (s_.substr(at_, word.size()) == word) {
            at_ += word.size();
            return true;
        }
        return false;
    }

    bool boolean(bool& out) {
        if (literal("true")) {
            out = true;
            return true;
        }
        if (literal("false")) {
            out = false;
            return true;
        }
        return false;
    }

    // A string with the escapes the writer uses; "\u" escapes are left to the general reader.
    bool string(std::string& out) {
        if (!take('"')) {
            return false;
        }
        out.clear();
        std::size_t run = at_;
        while (at_ < s_.size()) {
            const auto u = static_cast<unsigned char>(s_[at_]);
            if (u >= 0x20 && u != '"' && u != '\\') {
                ++at_;
                continue;
            }
            out.append(s_, run, at_ - run);
            if (u == '"') {
                ++at_;
                return true;
            }
            if (u < 0x20 || at_ + 1 >= s_.size()) {
                return false;
            }
            switch (s_[at_ + 1]) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                default:
                    return false;
            }
            at_ += 2;
            run = at_;
        }
        return false;
    }

    bool list(std::vector<std::string>& out) {
        if (!take('[')) {
            return false;
        }
        out.clear();
        if (take(']')) {
            return true;
        }
        do {
            out.emplace_back();
            if (!string(out.back())) {
                return false;
            }
        } while (take(','));
        return take(']');
    }

    Result undo(UndoToken& token) {
        if (!take('{')) {
            return Result::unsure;
        }
        unsigned seen = 0;
        std::string key;
        do {
            if (!string(key) || !take(':')) {
                return Result::unsure;
            }
            const TokenField field = tokenField(key);
            const unsigned b = 1u << static_cast<unsigned>(field);
            if (field == TokenField::none || (seen & b)) {
                return Result::unsure;
            }
            seen |= b;
            bool ok = false;
            switch (field) {
                case TokenField::id:
                    ok = string(token.id);
                    break;
                case TokenField::cueID:
                    ok = string(token.cueID);
                    break;
                case TokenField::deckID:
                    ok = string(token.deckID.emplace());
                    break;
                case TokenField::existed:
                    ok = boolean(token.existed);
                    break;
                case TokenField::style:
                    ok = boolean(token.style);
                    break;
                case TokenField::none:
                    break;
            }
            if (!ok) {
                return Result::unsure;
            }
        } while (take(','));
        if (!take('}')) {
            return Result::unsure;
        }
        constexpr unsigned required = (1u << static_cast<unsigned>(TokenField::id)) |
                                      (1u << static_cast<unsigned>(TokenField::cueID)) |
                                      (1u << static_cast<unsigned>(TokenField::existed));
        return (seen & required) == required ? Result::entry : Result::invalid;
    }

    static bool setText(ConversationEntry& entry, Field field, std::string& value) {
        switch (field) {
            case Field::at: {
                const auto at = platform::parseInternetDateTimeClamped(value);
                if (!at) {
                    return false;
                }
                entry.at = *at;
                return true;
            }
            case Field::kind: {
                const auto kind = ConversationEntry::kindNamed(value);
                if (!kind) {
                    return false;
                }
                entry.kind = *kind;
                return true;
            }
            case Field::id:
                entry.id = std::move(value);
                return true;
            case Field::text:
                entry.text = std::move(value);
                return true;
            case Field::cueID:
                entry.cueID = std::move(value);
                return true;
            case Field::deckID:
                entry.deckID = std::move(value);
                return true;
            case Field::source:
                entry.source = std::move(value);
                return true;
            case Field::turn:
                entry.turn = std::move(value);
                return true;
            default:
                return false;
        }
    }

    std::string_view s_;
    std::size_t at_ = 0;
};

std::optional<ConversationEntry> readLine(std::string_view line, bool checkedUtf8) {
    if (line.size() > ConversationLog::maxLineBytes || (!checkedUtf8 && !isUtf8(line))) {
        return std::nullopt;
    }
    ConversationEntry entry;
    switch (CanonicalLine(line).read(entry)) {
        case CanonicalLine::Result::entry:
            return entry;
        case CanonicalLine::Result::invalid:
            return std::nullopt;
        case CanonicalLine::Result::unsure:
            break;
    }
    return ConversationLog::decodeGeneral(line);
}

}  // namespace

namespace {

// The bytes `byte` takes inside a string written by putString.
std::size_t escapedSize(unsigned char byte) {
    switch (byte) {
        case '"':
        case '\\':
        case '/':
        case '\n':
        case '\r':
        case '\t':
        case '\b':
        case '\f':
            return 2;
        default:
            return byte < 0x20 ? 6 : 1;
    }
}

std::size_t escapedSize(std::string_view text) {
    std::size_t size = 0;
    for (char c : text) {
        size += escapedSize(static_cast<unsigned char>(c));
    }
    return size;
}

// The longest start of `text` (well-formed UTF-8) that ends on a whole character and takes
// at most `room` bytes once escaped.
std::string_view fittingStart(std::string_view text, std::size_t room) {
    std::size_t used = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::size_t cost = length == 1 ? escapedSize(lead) : length;
        if (used + cost > room) {
            break;
        }
        used += cost;
        at += length;
    }
    return text.substr(0, at);
}

}  // namespace

std::string ConversationLog::line(const ConversationEntry& entry) {
    std::string out = encoded(entry);
    if (out.size() <= maxLineBytes) {
        return out;
    }
    // Too long for one line: dropped, the entry would be gone at the next start, so its text
    // keeps the start that fits and says it was cut.
    ConversationEntry cut = entry;
    cut.text.clear();
    const std::size_t frame = encoded(cut).size() + escapedSize(cutMarker);
    if (frame > maxLineBytes) {
        throw EncodingError("conversation entry of " + std::to_string(out.size()) +
                            " bytes is longer than a log line may be");
    }
    cut.text = fittingStart(entry.text, maxLineBytes - frame);
    cut.text += cutMarker;
    return encoded(cut);
}

std::string ConversationLog::encoded(const ConversationEntry& entry) {
    std::string out;
    out.reserve(160 + entry.text.size());
    out += '{';
    putKey(out, "at", true);
    putString(out, platform::formatInternetDateTime(entry.at));
    putKey(out, "attachments");
    putList(out, entry.attachments);
    putOptional(out, "cueID", entry.cueID);
    putOptional(out, "deckID", entry.deckID);
    putKey(out, "id");
    putString(out, entry.id);
    putKey(out, "kind");
    putString(out, ConversationEntry::rawValue(entry.kind));
    putKey(out, "options");
    putList(out, entry.options);
    putOptional(out, "source", entry.source);
    putKey(out, "text");
    putString(out, entry.text);
    putOptional(out, "turn", entry.turn);
    if (entry.undo) {
        putKey(out, "undo");
        putUndo(out, *entry.undo);
    }
    putKey(out, "undone");
    putBool(out, entry.undone);
    out += '}';
    return out;
}

std::string ConversationLog::markedUndone(std::string_view line) {
    // The line decoded, so it is one well-formed JSON object: walk its top level and put true
    // in place of each "undone" value, leaving every other byte, unknown keys included.
    std::string out;
    out.reserve(line.size() + 1);
    std::size_t at = 0;
    const auto space = [&] {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\n' ||
                                    line[at] == '\r')) {
            ++at;
        }
    };
    // Past a string whose opening quote is at `at`.
    const auto skipString = [&] {
        for (++at; at < line.size() && line[at] != '"'; ++at) {
            if (line[at] == '\\') {
                ++at;
            }
        }
        ++at;
    };
    const auto skipValue = [&] {
        std::size_t depth = 0;
        while (at < line.size()) {
            const char c = line[at];
            if (c == '"') {
                skipString();
                if (depth == 0) {
                    return;
                }
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0) {
                    return;
                }
                if (--depth == 0) {
                    ++at;
                    return;
                }
            } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' ||
                                      c == '\r')) {
                return;
            }
            ++at;
        }
    };
    space();
    ++at;  // the opening brace
    std::size_t copied = 0;
    for (;;) {
        space();
        if (at >= line.size() || line[at] != '"') {
            break;  // the closing brace of an empty object
        }
        const std::size_t keyStart = at;
        skipString();
        const std::string_view rawKey = line.substr(keyStart, at - keyStart);
        bool undone = rawKey == "\"undone\"";
        if (!undone && rawKey.find('\\') != std::string_view::npos) {
            const auto key = nlohmann::json::parse(rawKey.begin(), rawKey.end(), nullptr,
                                                   /*allow_exceptions=*/false);
            undone = key.is_string() && key.get_ref<const std::string&>() == "undone";
        }
        space();
        ++at;  // the colon
        space();
        const std::size_t valueStart = at;
        skipValue();
        if (undone) {
            out.append(line, copied, valueStart - copied);
            out += "true";
            copied = at;
        }
        space();
        if (at >= line.size() || line[at] != ',') {
            break;
        }
        ++at;
    }
    out.append(line, copied, line.size() - copied);
    return out;
}

std::optional<ConversationEntry> ConversationLog::decode(std::string_view line) {
    return readLine(line, /*checkedUtf8=*/false);
}

std::optional<ConversationEntry> ConversationLog::decodeGeneral(std::string_view line) {
    // The JSON parser takes a NUL byte for the end of its input, which would accept a line
    // with anything after one; a raw NUL is never valid JSON.
    if (line.size() > maxLineBytes || line.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    LineReader reader;
    const char* begin = line.data();
    const char* end = begin + line.size();
    if (!nlohmann::json::sax_parse(begin, end, &reader, nlohmann::json::input_format_t::json,
                                   /*strict=*/true)) {
        return std::nullopt;
    }
    return reader.take();
}

}  // namespace dorediz::agent
