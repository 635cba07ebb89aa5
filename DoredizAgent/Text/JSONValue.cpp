/*
 * Reads, prints, converts, compares and hashes dynamic JSON values. Reading drives Builder with
 * parser events: open containers wait on a stack of frames, and each finished value is attached to
 * the frame below it or becomes the root. Printing walks the value recursively and gives up at the
 * first number JSON cannot express. Conversion to and from nlohmann trees is a separate path that
 * shares the whole-number test with printing, so both treat the same doubles as integers.
 */
#include "DoredizAgent/Text/JSONValue.h"

#include <charconv>
#include <cmath>
#include <functional>

#include <nlohmann/json.hpp>

#include "DoredizAgent/Text/Numbers.h"
#include "DoredizAgent/Text/Utf8.h"
#include "platform/system/JsonString.h"

namespace dorediz::agent {

namespace {

// Builds a JSONValue straight from nlohmann's SAX events, so no nlohmann tree is made and
// every number is read as a double whatever its digits.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
  public:
    bool null() override { return add(JSONValue(nullptr)); }
    bool boolean(bool b) override { return add(JSONValue(b)); }
    // Integers become doubles here, so beyond 2^53 neighbours can merge: 9007199254740993 is
    // stored as 9007199254740992.
    bool number_integer(number_integer_t n) override { return add(JSONValue(n)); }
    bool number_unsigned(number_unsigned_t n) override { return add(JSONValue(n)); }
    bool number_float(number_float_t n, const string_t&) override {
        if (!std::isfinite(n)) {
            error_ = "number out of range";
            return false;
        }
        return add(JSONValue(n));
    }
    bool string(string_t& s) override { return add(JSONValue(std::move(s))); }
    bool binary(binary_t&) override {
        error_ = "binary value";
        return false;
    }
    bool start_object(std::size_t) override { return open(true); }
    // The parser reports a key only between the start and end of an object, so the stack is not
    // empty and its top frame is that object. The key waits there until add() receives its value,
    // even if that value is a whole nested container.
    bool key(string_t& k) override {
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    // Returning false from a handler ends the parse. The handlers above that refuse a value set
    // error_ themselves; syntax errors arrive here with the parser's own message.
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error_ = ex.what();
        return false;
    }

    // Moves the root out, so it is meant to be called once, after a successful parse.
    JSONValue take() { return std::move(root_); }
    const std::string& error() const { return error_; }

  private:
    // One container still being read. Only the member chosen by isObject gets filled; key is the
    // pending object key.
    struct Frame {
        bool isObject = false;
        JSONValue::Array array;
        JSONValue::Object object;
        std::string key;
    };

    bool open(bool isObject) {
        // The size is tested before the push, so 512 containers may be open at once and the 513th
        // opening bracket fails. This also bounds the recursion of later walks over parsed values.
        if (stack_.size() >= JSONValue::maxDepth) {
            error_ = "nesting too deep";
            return false;
        }
        stack_.push_back(Frame{isObject, {}, {}, {}});
        return true;
    }
    // The frame must leave the stack before add() runs, since add() attaches to whatever is on
    // top. For [[1]], closing the inner array pops it and then appends it to the outer one.
    bool close() {
        Frame done = std::move(stack_.back());
        stack_.pop_back();
        return add(done.isObject ? JSONValue(std::move(done.object))
                                 : JSONValue(std::move(done.array)));
    }
    // With no open container the value is the whole document; otherwise it goes to the innermost
    // one.
    bool add(JSONValue v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Frame& top = stack_.back();
        if (top.isObject) {
            // A repeated key: the last one wins, as most readers do.
            top.object.insert_or_assign(std::move(top.key), std::move(v));
        } else {
            top.array.push_back(std::move(v));
        }
        return true;
    }

    std::vector<Frame> stack_;
    JSONValue root_;
    std::string error_;
};

// Doubles hold every integer of this size exactly, so plain digits lose nothing; 1e15 itself
// already prints in exponent form, as 1e+15.
constexpr double integralLimit = 1e15;

// False for NaN, which equals nothing, and for infinities, which fail the limit. A true result
// also makes the cast to int64 well defined, which writeNumber() and anyValue() rely on.
bool printsAsInteger(double d) {
    return std::nearbyint(d) == d && std::fabs(d) < integralLimit;
}

// Expects a finite number; write() checks that first. 5.0 prints as 5, 0.1 as 0.1, and -0.0 as 0
// because the integer cast drops the sign. The longest int64 has 20 characters and the longest
// shortest-form double 24, so the buffer cannot run out.
void writeNumber(std::string& out, double d) {
    char buf[32];
    std::to_chars_result r;
    if (printsAsInteger(d)) {
        r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(d));
    } else {
        // Shortest digits that read back to the same double.
        r = std::to_chars(buf, buf + sizeof buf, d);
    }
    out.append(buf, r.ptr);
}

void writeString(std::string& out, const std::string& raw) {
    // Text built from outside bytes may hold ill-formed UTF-8; the printed document must
    // still read back, so such bytes print as U+FFFD.
    if (!text::isValidUtf8(raw)) {
        JSONValue::appendQuoted(out, text::repairUtf8(raw));
    } else {
        JSONValue::appendQuoted(out, raw);
    }
}

void newline(std::string& out, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Appends v to out and returns false as soon as a non-finite number turns up, leaving the partial
// text behind for print() to discard. The opening bracket is written at the current position, so
// depth only governs the lines that follow it. Pretty printing {"a":[1]} puts "a" at two spaces, 1
// at four, the closing square bracket at two and the closing brace at none.
bool write(std::string& out, const JSONValue& v, bool pretty, int depth) {
    switch (v.kind()) {
        case JSONValue::Kind::null:
            out += "null";
            return true;
        case JSONValue::Kind::boolean:
            out += *v.boolean() ? "true" : "false";
            return true;
        case JSONValue::Kind::number: {
            const double d = *v.number();
            if (!std::isfinite(d)) {
                return false;
            }
            writeNumber(out, d);
            return true;
        }
        case JSONValue::Kind::string:
            writeString(out, *v.string());
            return true;
        case JSONValue::Kind::array: {
            const auto& a = *v.array();
            out += '[';
            bool first = true;
            for (const auto& e : a) {
                if (!first) {
                    out += ',';
                }
                first = false;
                if (pretty) {
                    newline(out, depth + 1);
                }
                if (!write(out, e, pretty, depth + 1)) {
                    return false;
                }
            }
            // An empty container gets no line break, so it stays [] even when pretty; the object
            // case does likewise with {}.
            if (pretty && !a.empty()) {
                newline(out, depth);
            }
            out += ']';
            return true;
        }
        case JSONValue::Kind::object: {
            const auto& o = *v.object();
            out += '{';
            bool first = true;
            for (const auto& [key, value] : o) {
                if (!first) {
                    out += ',';
                }
                first = false;
                if (pretty) {
                    newline(out, depth + 1);
                }
                // Keys pass through the same UTF-8 repair as string values, so a damaged key
                // cannot make the document unreadable.
                writeString(out, key);
                out += pretty ? " : " : ":";
                if (!write(out, value, pretty, depth + 1)) {
                    return false;
                }
            }
            if (pretty && !o.empty()) {
                newline(out, depth);
            }
            out += '}';
            return true;
        }
    }
    return false;
}

// Mixes h into seed so that order counts: the arrays [1,2] and [2,1] take different paths through
// the seed.
void hashCombine(std::size_t& seed, std::size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

JSONValue::JSONValue(const JSONValue&) = default;
JSONValue::JSONValue(JSONValue&&) noexcept = default;
JSONValue& JSONValue::operator=(const JSONValue&) = default;
JSONValue& JSONValue::operator=(JSONValue&&) noexcept = default;
JSONValue::~JSONValue() = default;

JSONValue JSONValue::parse(std::string_view utf8) {
    Builder builder;
    // The last argument makes the parser demand the end of input after the value, so "1 2" fails
    // instead of giving 1.
    const bool ok = nlohmann::json::sax_parse(utf8.begin(), utf8.end(), &builder,
                                              nlohmann::json::input_format_t::json, true);
    if (!ok) {
        throw JSONParseError(builder.error().empty() ? "not JSON" : builder.error());
    }
    return builder.take();
}

// Being noexcept, it must catch more than JSONParseError: a failed allocation also ends as no
// value rather than terminating the program.
std::optional<JSONValue> JSONValue::tryParse(std::string_view utf8) noexcept {
    try {
        return parse(utf8);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> JSONValue::print(bool pretty) const {
    std::string out;
    if (!write(out, *this, pretty, 0)) {
        return std::nullopt;
    }
    return out;
}

// Empty text is an unmistakable failure sign here, since even an empty JSON string prints as two
// quotes.
std::string JSONValue::text(bool pretty) const {
    return print(pretty).value_or(std::string());
}

// Copies the tree recursively. All three number types end up as one double, so the difference
// between 5 and 5.0 is lost, and large 64-bit integers are rounded.
JSONValue JSONValue::fromAny(const nlohmann::json& any) {
    switch (any.type()) {
        case nlohmann::json::value_t::null:
            return JSONValue(nullptr);
        case nlohmann::json::value_t::boolean:
            return JSONValue(any.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return JSONValue(any.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return JSONValue(any.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return JSONValue(any.get<double>());
        case nlohmann::json::value_t::string:
            return JSONValue(any.get<std::string>());
        case nlohmann::json::value_t::array: {
            Array a;
            a.reserve(any.size());
            for (const auto& e : any) {
                a.push_back(fromAny(e));
            }
            return JSONValue(std::move(a));
        }
        case nlohmann::json::value_t::object: {
            Object o;
            for (const auto& [k, e] : any.items()) {
                o.emplace(k, fromAny(e));
            }
            return JSONValue(std::move(o));
        }
        default:
            // Binary and discarded values are no JSON; keep a description, never fail.
            return JSONValue(std::string(any.type_name()));
    }
}

// Whole numbers below the limit go out as integers, so 5.0 becomes 5 and a consumer asking for an
// integer type finds one. Larger or fractional numbers stay doubles. Unlike print(), this does not
// fail on NaN or infinity but passes them on as floats.
nlohmann::json JSONValue::anyValue() const {
    switch (kind()) {
        case Kind::null:
            return nullptr;
        case Kind::boolean:
            return *boolean();
        case Kind::number: {
            const double d = *number();
            if (std::isfinite(d) && printsAsInteger(d)) {
                return static_cast<std::int64_t>(d);
            }
            return d;
        }
        case Kind::string:
            return *string();
        case Kind::array: {
            auto out = nlohmann::json::array();
            for (const auto& e : *array()) {
                out.push_back(e.anyValue());
            }
            return out;
        }
        case Kind::object: {
            auto out = nlohmann::json::object();
            for (const auto& [k, e] : *object()) {
                out[k] = e.anyValue();
            }
            return out;
        }
    }
    return nullptr;
}

std::optional<bool> JSONValue::boolean() const noexcept {
    if (const bool* b = std::get_if<bool>(&value_)) {
        return *b;
    }
    return std::nullopt;
}

std::optional<double> JSONValue::number() const noexcept {
    if (const double* d = std::get_if<double>(&value_)) {
        return *d;
    }
    return std::nullopt;
}

std::optional<std::int64_t> JSONValue::integer() const noexcept {
    if (const double* d = std::get_if<double>(&value_)) {
        return text::checkedInt64(*d);
    }
    return std::nullopt;
}

// The truncation test rejects 12.5 and NaN. Infinity passes it, being equal to its own truncation,
// and is then refused by the range check in checkedInt64().
std::optional<std::int64_t> JSONValue::wholeInteger() const noexcept {
    if (const double* d = std::get_if<double>(&value_)) {
        if (std::trunc(*d) == *d) {
            return text::checkedInt64(*d);
        }
    }
    return std::nullopt;
}

// The result points into this value, so it lasts only until the value is changed, moved or
// destroyed. The key is copied because the map's default ordering looks up std::string keys only.
const JSONValue* JSONValue::member(std::string_view key) const {
    const Object* o = object();
    if (!o) {
        return nullptr;
    }
    auto it = o->find(std::string(key));
    return it == o->end() ? nullptr : &it->second;
}

// Negative indexes must be ruled out before the cast to unsigned, which would turn -1 into a huge
// number. The pointer has the same lifetime as one from member().
const JSONValue* JSONValue::element(std::int64_t index) const {
    const Array* a = array();
    if (!a || index < 0 || static_cast<std::uint64_t>(index) >= a->size()) {
        return nullptr;
    }
    return &(*a)[static_cast<std::size_t>(index)];
}

const std::string* JSONValue::stringMember(std::string_view key) const {
    const JSONValue* m = member(key);
    return m ? m->string() : nullptr;
}

bool operator==(const JSONValue& a, const JSONValue& b) noexcept {
    // variant's == compares like alternatives with their own ==: doubles as doubles (0 == -0,
    // NaN equals nothing), maps as key sets with equal values.
    return a.value_ == b.value_;
}

// Must agree with operator==: equal values have to hash alike. Each kind starts with its own
// number, so null, an empty array and an empty object are kept apart. Objects iterate in key
// order, so the order in which members were inserted has no effect.
std::size_t JSONValue::hash() const noexcept {
    std::size_t seed = 0;
    switch (kind()) {
        case Kind::null:
            hashCombine(seed, 0);
            break;
        case Kind::boolean:
            hashCombine(seed, 1);
            hashCombine(seed, std::hash<bool>{}(*boolean()));
            break;
        case Kind::number: {
            hashCombine(seed, 2);
            double d = *number();
            // Zero and negative zero compare equal, but their bits differ; this assignment gives
            // both the same input to the hash.
            if (d == 0) {
                d = 0;  // -0 hashes like 0
            }
            hashCombine(seed, std::hash<double>{}(d));
            break;
        }
        case Kind::string:
            hashCombine(seed, 3);
            hashCombine(seed, std::hash<std::string>{}(*string()));
            break;
        case Kind::array:
            hashCombine(seed, 4);
            for (const auto& e : *array()) {
                hashCombine(seed, e.hash());
            }
            break;
        case Kind::object:
            hashCombine(seed, 5);
            for (const auto& [k, e] : *object()) {
                hashCombine(seed, std::hash<std::string>{}(k));
                hashCombine(seed, e.hash());
            }
            break;
    }
    return seed;
}

void to_json(nlohmann::json& out, const JSONValue& value) {
    out = value.anyValue();
}

// Refuses a binary or discarded value at the top, where fromAny() would turn it into a string.
// Such a value nested deeper still becomes its type name.
void from_json(const nlohmann::json& in, JSONValue& value) {
    if (in.is_binary() || in.is_discarded()) {
        throw nlohmann::json::type_error::create(302, "not JSON", &in);
    }
    value = JSONValue::fromAny(in);
}

void JSONValue::appendQuoted(std::string& out, std::string_view s, bool escapeSlash) {
    platform::appendJsonString(out, s, {.escapeSlash = escapeSlash});
}

}  // namespace dorediz::agent
