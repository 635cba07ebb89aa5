/*
 * Decodes one JSON message into a MuseServerMessage along two routes that meet in decode. parse
 * streams raw bytes through TopLevelReader, which fills a Fields as the parser calls it back;
 * fromObject fills the same Fields from a json value with memberOf. Both routes therefore share
 * one set of rules on kinds, defaults and refusals. A member of an unexpected kind does not fail
 * by itself: it turns into a default such as 0 or empty text, and decode returns nothing where a
 * message cannot do without it.
 */
#include "DoredizCore/Listening/MuseServerMessage.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "DoredizCore/Listening/MuseHandshake.h"

namespace dorediz::core {

namespace {

// A top-level member of a message as far as decoding cares: its JSON kind and scalar value.
struct Member {
    // absent is the state before any value was read; other stands for null, arrays, objects and
    // binary, whose contents are not kept. The value field that matches kind is the one to read,
    // the rest stay at their defaults.
    enum class Kind { absent, string, integer, unsignedInteger, floating, boolean, other };
    Kind kind = Kind::absent;
    std::string text;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double floating = 0;
    bool boolean = false;

    bool isString() const { return kind == Kind::string; }
    bool isNumber() const {
        return kind == Kind::integer || kind == Kind::unsignedInteger || kind == Kind::floating;
    }
};

struct Fields {
    Member type, sessionId, turnId, transcript, final, label, message, audioProcessedMs;

    // The returned pointer aims into this object, so it holds while the Fields stays in place.
    // nullptr means the key is of no interest, and the reader then passes over its value. A new
    // member needs an entry here and a memberOf line in fromObject, or the two routes would
    // differ.
    Member* find(std::string_view key) {
        if (key == "type")
            return &type;
        if (key == "sessionId")
            return &sessionId;
        if (key == "turnId")
            return &turnId;
        if (key == "transcript")
            return &transcript;
        if (key == "final")
            return &final;
        if (key == "label")
            return &label;
        if (key == "message")
            return &message;
        if (key == "audioProcessedMs")
            return &audioProcessedMs;
        return nullptr;
    }
};

constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();

// Saturates instead of wrapping, so the result lies in 0..kMaxInt: -5 gives 0, 12.9 gives 12, and
// an absent or non-numeric member gives 0.
std::int64_t milliseconds(const Member& m) {
    switch (m.kind) {
        case Member::Kind::integer:
            return std::max<std::int64_t>(0, m.integer);
        case Member::Kind::unsignedInteger:
            return m.unsignedInteger > static_cast<std::uint64_t>(kMaxInt)
                       ? kMaxInt
                       : static_cast<std::int64_t>(m.unsignedInteger);
        case Member::Kind::floating:
            // The negated comparison sends NaN to 0 as well.
            if (!(m.floating > 0))
                return 0;
            // 2^63 is about 9.223e18, so positive values under this bound fit the cast below;
            // casting a double outside the int64 range is undefined behaviour.
            if (m.floating >= 9.2e18)
                return kMaxInt;
            return static_cast<std::int64_t>(m.floating);
        default:
            return 0;
    }
}

// Brings ids to one text form, so that the start, end and completion of a turn match however the
// number was written: 7, 7.0 and "7" all become 7. A fraction such as 1.5 stays 1.5. An empty
// string counts as no id.
std::optional<std::string> turnId(const Member& m) {
    switch (m.kind) {
        case Member::Kind::integer:
            return std::to_string(m.integer);
        case Member::Kind::unsignedInteger:
            return std::to_string(m.unsignedInteger);
        case Member::Kind::floating:
            if (std::trunc(m.floating) == m.floating && std::fabs(m.floating) < 9.2e18) {
                return std::to_string(static_cast<std::int64_t>(m.floating));
            }
            return fmt::format("{}", m.floating);
        case Member::Kind::string:
            if (!m.text.empty())
                return m.text;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::string stringOr(const Member& m, std::string_view fallback) {
    return m.isString() ? m.text : std::string(fallback);
}

std::optional<MuseServerMessage> decode(const Fields& f) {
    using M = MuseServerMessage;
    const std::int64_t ms = milliseconds(f.audioProcessedMs);
    // Without a string type, a sessionId string is enough to make a Session; once a type is
    // present, sessionId is ignored.
    if (!f.type.isString()) {
        if (f.sessionId.isString())
            return M{M::Session{f.sessionId.text}};
        return std::nullopt;
    }
    const std::string& type = f.type.text;
    if (type == "speechStart") {
        auto turn = turnId(f.turnId);
        if (!turn)
            return std::nullopt;
        return M{M::SpeechStart{std::move(*turn), ms}};
    }
    if (type == "transcript") {
        // Strictly JSON true: a 1 or the string "true" leaves the transcript non-final.
        const bool final = f.final.kind == Member::Kind::boolean && f.final.boolean;
        return M{M::Transcript{stringOr(f.transcript, ""), final, ms}};
    }
    if (type == "speaker") {
        // An empty label still passes; a missing or null one drops the message.
        if (!f.label.isString())
            return std::nullopt;
        return M{M::Speaker{f.label.text, ms}};
    }
    if (type == "speechEnd") {
        auto turn = turnId(f.turnId);
        if (!turn)
            return std::nullopt;
        return M{M::SpeechEnd{std::move(*turn), ms}};
    }
    if (type == "speechComplete") {
        auto turn = turnId(f.turnId);
        if (!turn)
            return std::nullopt;
        return M{M::SpeechComplete{std::move(*turn), stringOr(f.transcript, ""), ms}};
    }
    if (type == "audioProgress")
        return M{M::AudioProgress{ms}};
    if (type == "error")
        return M{M::Error{stringOr(f.message, "unknown error")}};
    // An unrecognised type still yields a message that carries its name, so an empty result is
    // left for input that is malformed or lacks a needed member.
    return M{M::Unknown{type}};
}

// Reads only the top-level members a message uses, without building a document: nested values
// are skipped, so a deep or large frame costs no more than its bytes.
class TopLevelReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    Fields fields;
    bool sawObject = false;

    // The empty setter leaves the kind that scalar has already put in place, other, so a null is
    // present but neither string nor number.
    bool null() override {
        return scalar([](Member&) {});
    }
    bool boolean(bool v) override {
        return scalar([v](Member& m) {
            m.kind = Member::Kind::boolean;
            m.boolean = v;
        });
    }
    bool number_integer(number_integer_t v) override {
        return scalar([v](Member& m) {
            m.kind = Member::Kind::integer;
            m.integer = v;
        });
    }
    bool number_unsigned(number_unsigned_t v) override {
        return scalar([v](Member& m) {
            m.kind = Member::Kind::unsignedInteger;
            m.unsignedInteger = v;
        });
    }
    bool number_float(number_float_t v, const string_t&) override {
        return scalar([v](Member& m) {
            m.kind = Member::Kind::floating;
            m.floating = v;
        });
    }
    bool string(string_t& v) override {
        return scalar([&v](Member& m) {
            m.kind = Member::Kind::string;
            m.text = std::move(v);
        });
    }
    bool binary(binary_t&) override {
        return scalar([](Member&) {});
    }

    // Returning false from a callback stops the parser and makes sax_parse return false.
    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            if (sawObject)
                return false;
            sawObject = true;
        } else {
            nested();
        }
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0)
            return false;  // the message must be an object
        nested();
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& k) override {
        // Keys of nested objects arrive at depth 2 or more and must not touch current_: in
        // {"a":{"type":"error"}} the inner type is not taken for the message's own.
        if (depth_ == 1)
            current_ = fields.find(k);
        return true;
    }
    // Turns a syntax error into a false result instead of an exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // Stores a scalar into the member picked by the preceding key call. The member is reset first,
    // so nothing of an earlier value survives: after "turnId":"a","turnId":7 the text is empty and
    // the kind is a number. Scalars inside nested values or under unknown keys have no effect, yet
    // return true so that parsing goes on.
    template <typename Set>
    bool scalar(Set set) {
        if (depth_ == 0)
            return false;  // a bare scalar is not a message
        if (depth_ == 1 && current_) {
            // A repeated key takes its last value, as a parsed document would.
            *current_ = Member{};
            current_->kind = Member::Kind::other;
            set(*current_);
            current_ = nullptr;
        }
        return true;
    }

    // Has to run before depth_ is raised, since depth 1 is how it recognises a top-level value.
    // Clearing current_ then keeps the scalars inside the container from landing in the member.
    void nested() {
        if (depth_ == 1 && current_) {
            *current_ = Member{};
            current_->kind = Member::Kind::other;
            current_ = nullptr;
        }
    }

    // Containers currently open: 0 outside the message, 1 among its own members.
    std::size_t depth_ = 0;
    Member* current_ = nullptr;
};

// Gives a built document the same Member that TopLevelReader would produce; a missing key comes
// back as absent.
Member memberOf(const nlohmann::json& object, const char* key) {
    Member m;
    const auto it = object.find(key);
    if (it == object.end())
        return m;
    switch (it->type()) {
        case nlohmann::json::value_t::string:
            m.kind = Member::Kind::string;
            m.text = it->get_ref<const std::string&>();
            break;
        case nlohmann::json::value_t::number_integer:
            m.kind = Member::Kind::integer;
            m.integer = it->get<std::int64_t>();
            break;
        case nlohmann::json::value_t::number_unsigned:
            m.kind = Member::Kind::unsignedInteger;
            m.unsignedInteger = it->get<std::uint64_t>();
            break;
        case nlohmann::json::value_t::number_float:
            m.kind = Member::Kind::floating;
            m.floating = it->get<double>();
            break;
        case nlohmann::json::value_t::boolean:
            m.kind = Member::Kind::boolean;
            m.boolean = it->get<bool>();
            break;
        default:
            m.kind = Member::Kind::other;
    }
    return m;
}

}  // namespace

std::optional<MuseServerMessage> MuseServerMessage::parse(std::string_view utf8) {
    // Tested before any parsing; a frame of exactly the maximum size still passes.
    if (utf8.size() > MuseHandshake::maxMessageBytes)
        return std::nullopt;
    TopLevelReader reader;
    bool ok = false;
    try {
        // Strict mode makes anything but whitespace after the closing brace an error, so two
        // messages in one frame are refused.
        ok = nlohmann::json::sax_parse(utf8.begin(), utf8.end(), &reader,
                                       nlohmann::json::input_format_t::json, /*strict=*/true);
    } catch (const nlohmann::json::exception&) {
        ok = false;
    }
    if (!ok || !reader.sawObject)
        return std::nullopt;
    return decode(reader.fields);
}

std::optional<MuseServerMessage> MuseServerMessage::fromObject(const nlohmann::json& object) {
    if (!object.is_object())
        return std::nullopt;
    Fields f;
    f.type = memberOf(object, "type");
    f.sessionId = memberOf(object, "sessionId");
    f.turnId = memberOf(object, "turnId");
    f.transcript = memberOf(object, "transcript");
    f.final = memberOf(object, "final");
    f.label = memberOf(object, "label");
    f.message = memberOf(object, "message");
    f.audioProcessedMs = memberOf(object, "audioProcessedMs");
    return decode(f);
}

}  // namespace dorediz::core
