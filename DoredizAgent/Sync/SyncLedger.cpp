/*
 * Converts the sync ledger to JSON text and back. Reading goes from text to a JSON value to a
 * ledger, through small readers that report failure upward, so one malformed entry rejects the
 * whole ledger instead of yielding a partial one. Writing leaves out absent optional fields, which
 * the readers accept as missing. Decoding keeps the stored format number and counter; bringing an
 * older ledger up to date is a separate call that must follow it.
 */
#include "DoredizAgent/Sync/SyncLedger.h"

namespace dorediz::agent {

namespace {

using Object = JSONValue::Object;

// The member, or nothing when it is missing or null (how optional fields are read).
const JSONValue* present(const Object& object, std::string_view key) {
    // The pointer returned below refers to the value inside `object`, so it is good only while
    // that object lives unchanged.
    auto it = object.find(std::string(key));
    if (it == object.end() || it->second.isNull()) {
        return nullptr;
    }
    return &it->second;
}

// Integer fields take whole numbers only, as a typed decoder would.
bool readInteger(const Object& object, std::string_view key, std::int64_t& out) {
    // Missing and wrongly typed both give false. A caller for whom the number is optional must
    // therefore test present() first, as fromJSON does for "format" and "since".
    const JSONValue* v = present(object, key);
    if (!v) {
        return false;
    }
    auto n = v->wholeInteger();
    if (!n) {
        return false;
    }
    out = *n;
    return true;
}

bool readString(const Object& object, std::string_view key, std::string& out) {
    const JSONValue* v = present(object, key);
    if (!v || !v->string()) {
        return false;
    }
    out = *v->string();
    return true;
}

// An optional member: fine when absent; false when present with another type.
bool readOptionalString(const Object& object, std::string_view key,
                        std::optional<std::string>& out) {
    const JSONValue* v = present(object, key);
    if (!v) {
        return true;
    }
    if (!v->string()) {
        return false;
    }
    out = *v->string();
    return true;
}

std::optional<SyncLedger::Part> part(const JSONValue& value) {
    const Object* o = value.object();
    SyncLedger::Part p;
    // The fields may be half filled when a read fails; the local is then discarded, so no partial
    // part gets out.
    if (!o || !readInteger(*o, "rev", p.rev) || !readString(*o, "hash", p.hash)) {
        return std::nullopt;
    }
    return p;
}

bool readOptionalPart(const Object& object, std::string_view key,
                      std::optional<SyncLedger::Part>& out) {
    const JSONValue* v = present(object, key);
    if (!v) {
        return true;
    }
    // A present but malformed part clears `out` and returns false, which sets it apart from an
    // absent one, where the result is true.
    out = part(*v);
    return out.has_value();
}

std::optional<SyncLedger::Cue> cueEntry(const JSONValue& value) {
    const Object* o = value.object();
    SyncLedger::Cue c;
    // All four members are optional, so an empty object decodes to a valid entry with nothing
    // recorded.
    if (!o || !readOptionalPart(*o, "cue", c.cue) || !readOptionalPart(*o, "data", c.data) ||
        !readOptionalPart(*o, "stage", c.stage) || !readOptionalString(*o, "refused", c.refused)) {
        return std::nullopt;
    }
    return c;
}

std::optional<SyncLedger::DeckEntry> deckEntry(const JSONValue& value) {
    const Object* o = value.object();
    SyncLedger::DeckEntry d;
    if (!o || !readInteger(*o, "rev", d.rev) || !readString(*o, "hash", d.hash) ||
        !readOptionalString(*o, "refused", d.refused)) {
        return std::nullopt;
    }
    return d;
}

std::optional<SyncLedger::File> fileEntry(const JSONValue& value) {
    const Object* o = value.object();
    SyncLedger::File f;
    if (!o || !readInteger(*o, "rev", f.rev) || !readString(*o, "sha256", f.sha256) ||
        !readInteger(*o, "size", f.size)) {
        return std::nullopt;
    }
    const JSONValue* modified = present(*o, "modified");
    // The time is a double and may have a fraction, so any number is taken here, while "rev" and
    // "size" must be whole.
    if (!modified || !modified->number()) {
        return std::nullopt;
    }
    f.modified = *modified->number();
    return f;
}

// A map member: absent (or null) is empty; every entry must decode.
template <typename Entry, typename Decode>
bool readMap(const Object& object, std::string_view key, std::map<std::string, Entry>& out,
             Decode decode) {
    const JSONValue* v = present(object, key);
    if (!v) {
        return true;
    }
    const Object* entries = v->object();
    if (!entries) {
        return false;
    }
    for (const auto& [name, entry] : *entries) {
        // The first bad entry ends the read, with earlier entries already in `out`. With three
        // decks and a bad second one, `out` holds one; the caller must drop the ledger on false,
        // as fromJSON does.
        auto decoded = decode(entry);
        if (!decoded) {
            return false;
        }
        out.emplace(name, std::move(*decoded));
    }
    return true;
}

JSONValue partJSON(const SyncLedger::Part& p) {
    return JSONValue(Object{{"rev", JSONValue(p.rev)}, {"hash", JSONValue(p.hash)}});
}

}  // namespace

JSONValue SyncLedger::json() const {
    Object o;
    // Writes the ledger's own format, not the current one, so a ledger of format 1 that was not
    // upgraded is written as 1 again.
    o.emplace("format", JSONValue(format));
    if (library) {
        o.emplace("library", JSONValue(*library));
    }
    o.emplace("since", JSONValue(since));
    Object cueMap;
    for (const auto& [id, entry] : cues) {
        Object e;
        if (entry.cue) {
            e.emplace("cue", partJSON(*entry.cue));
        }
        if (entry.data) {
            e.emplace("data", partJSON(*entry.data));
        }
        if (entry.stage) {
            e.emplace("stage", partJSON(*entry.stage));
        }
        if (entry.refused) {
            e.emplace("refused", JSONValue(*entry.refused));
        }
        cueMap.emplace(id, JSONValue(std::move(e)));
    }
    o.emplace("cues", JSONValue(std::move(cueMap)));
    Object deckMap;
    for (const auto& [id, entry] : decks) {
        // Revision and hash are written even at their defaults, because deckEntry rejects an entry
        // that lacks either.
        Object e{{"rev", JSONValue(entry.rev)}, {"hash", JSONValue(entry.hash)}};
        if (entry.refused) {
            e.emplace("refused", JSONValue(*entry.refused));
        }
        deckMap.emplace(id, JSONValue(std::move(e)));
    }
    o.emplace("decks", JSONValue(std::move(deckMap)));
    if (style) {
        o.emplace("style", partJSON(*style));
    }
    if (styleRefused) {
        o.emplace("styleRefused", JSONValue(*styleRefused));
    }
    Object fileMap;
    for (const auto& [name, entry] : files) {
        fileMap.emplace(name, JSONValue(Object{{"rev", JSONValue(entry.rev)},
                                               {"sha256", JSONValue(entry.sha256)},
                                               {"size", JSONValue(entry.size)},
                                               {"modified", JSONValue(entry.modified)}}));
    }
    o.emplace("files", JSONValue(std::move(fileMap)));
    if (slide) {
        o.emplace("slide", partJSON(*slide));
    }
    return JSONValue(std::move(o));
}

std::string SyncLedger::encoded() const {
    return json().text(false);
}

std::optional<SyncLedger> SyncLedger::fromJSON(const JSONValue& value) {
    const Object* o = value.object();
    if (!o) {
        return std::nullopt;
    }
    // A default ledger starts at the current format. Setting 1 before reading keeps a text without
    // "format" from passing as current, which would make upgrade() skip the counter reset.
    SyncLedger l;
    // Layouts before the counter was versioned carry no "format".
    l.format = 1;
    // Null passes as absent and keeps the default, but a present value that is not a whole number
    // rejects the ledger.
    if (present(*o, "format") && !readInteger(*o, "format", l.format)) {
        return std::nullopt;
    }
    if (present(*o, "since") && !readInteger(*o, "since", l.since)) {
        return std::nullopt;
    }
    // The chain stops at the first member that fails, and the partly filled ledger is discarded.
    if (!readOptionalString(*o, "library", l.library) ||
        !readOptionalString(*o, "styleRefused", l.styleRefused) ||
        !readOptionalPart(*o, "style", l.style) || !readOptionalPart(*o, "slide", l.slide) ||
        !readMap(*o, "cues", l.cues, cueEntry) || !readMap(*o, "decks", l.decks, deckEntry) ||
        !readMap(*o, "files", l.files, fileEntry)) {
        return std::nullopt;
    }
    return l;
}

std::optional<SyncLedger> SyncLedger::decode(std::string_view text) {
    auto value = JSONValue::tryParse(text);
    if (!value) {
        return std::nullopt;
    }
    return fromJSON(*value);
}

void SyncLedger::upgrade() {
    // A ledger of format 1 with counter 40 becomes format 3 with counter 0, keeping its revisions,
    // hashes and refusals. One at format 3 or above is left untouched, so a second call does
    // nothing.
    if (format < currentFormat) {
        since = 0;
        format = currentFormat;
    }
}

}  // namespace dorediz::agent
