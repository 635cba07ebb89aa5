/*
 * Keeps a whole cue library in one JSON value and answers requests against it. run() picks the
 * operation by "op" under mutex_; a writer makes its checks, takes a change number from commit()
 * and stores an item stamped with it, after which run() saves the state and wakes the waiters.
 * Readers poll through changes(), which picks the items whose stamp is above the client's "since".
 * Two numbers must not be mixed up: an item's "rev" counts the versions of that one part and
 * settles conflicts, while "changed" holds the library-wide counter and settles what is new to a
 * client.
 */
#include "tools/cue-library-server/CueLibrary.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/system/AtomicFile.h"
#include "platform/system/Base64.h"
#include "platform/system/Uuid.h"

namespace dorediz::tools {

using nlohmann::json;

namespace cuelib {

// A byte gives two digits, high half first: 0xA3 becomes "a3", so the 32 bytes of a SHA-256 digest
// give 64 characters.
std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

// Works on a copy, so the stored item keeps the "changed" stamp that later calls of changes()
// compare. A value that is no object passes through as it is; style() needs this when it reports a
// conflict while the look is still null.
json published(json item) {
    if (item.is_object()) {
        item.erase("changed");
    }
    return item;
}

// IDs become keys of the state and are looked up through c_str(), so the narrow alphabet also
// keeps out a NUL that would cut a key short. "cue-7" passes; "Cue-7", "-7", an empty ID and one
// of 49 characters do not.
bool isValidID(std::string_view id) {
    if (id.empty() || id.size() > 48 || id.front() == '-') {
        return false;
    }
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace cuelib

namespace {

constexpr const char* knownBases[] = {"glass", "bright", "cream", "dark", "bold",
                                      "sleek", "glass-clear", "glass-light"};

// A missing key, a non-number or a size beyond 9e15 gives the fallback instead of failing the
// request. The bound lies below 2^53 (about 9.007e15), up to which a double holds integers
// exactly, and well inside the int64 range, so the cast is defined. Fractions are cut toward zero:
// 3.9 becomes 3. A missing "baseRev" therefore reads as 0, which the writers take as "based on
// nothing".
std::int64_t number(const json& object, const char* key, std::int64_t fallback = 0) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return fallback;
    }
    const double d = it->get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 9e15) {
        return fallback;
    }
    return static_cast<std::int64_t>(d);
}

// Returns a pointer into the object, not a copy, so callers must finish reading through it before
// they replace or erase that value. A key that holds JSON null still gives a non-null pointer;
// nullptr means that the key is absent or the value is no object.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A missing key and a value of another type both become the empty string, which the ID and file
// name checks of the put operations then turn down.
std::string text(const json& object, const char* key) {
    const json* m = member(object, key);
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

std::string nowText() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

CueLibrary::Answer message(int status, std::string text) {
    return {status, json{{"message", std::move(text)}}};
}

// A style text whose "base:" line names no known base.
bool badBase(const std::string& styleMD) {
    std::istringstream lines(styleMD);
    std::string line;
    // The first line that starts with "base:" decides, and later ones are not looked at. A text
    // without such a line is accepted.
    while (std::getline(lines, line)) {
        if (line.rfind("base:", 0) != 0) {
            continue;
        }
        std::string value = line.substr(5);
        // Trims both ends, so "base: glass \r" leaves "glass". For a value of blanks alone the
        // first erase empties the string; the second then gets npos + 1, which wraps to 0, and has
        // nothing to remove. The empty value matches no base and the text is turned down.
        value.erase(0, value.find_first_not_of(" \t\r"));
        value.erase(value.find_last_not_of(" \t\r") + 1);
        for (const char* base : knownBases) {
            if (value == base) {
                return false;
            }
        }
        return true;
    }
    return false;
}

// The test for a leading dot covers "." and ".." as well as hidden names, and without separators
// the name stays a single path component. A NUL is kept out because lookups go through c_str() and
// would stop at it.
bool safeFileName(const std::string& name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos &&
           name.size() <= 255;
}

// A live item: present and not a tombstone.
bool live(const json* item) {
    // Tombstones stay in the state under the same key, so a non-null pointer alone does not mean
    // that the item exists.
    return item && item->is_object() && !item->value("deleted", false);
}

}  // namespace

// Every key is there from the start because the operations index them directly. "style" and
// "slide" begin as null and turn into objects with their first write, hence the is_object() tests
// before their "rev" or "changed" is read.
json CueLibrary::emptyState(std::string identity) {
    return json{{"library", std::move(identity)},
                {"counter", 0},
                {"cues", json::object()},
                {"decks", json::object()},
                {"style", nullptr},
                {"slide", nullptr},
                {"files", json::object()}};
}

CueLibrary::CueLibrary(Options options) : options_(std::move(options)) {
    std::error_code error;
    auto bytes = platform::AtomicFile::read(options_.stateFile, 1u << 30, &error);
    if (bytes) {
        state_ = json::parse(*bytes);  // a broken state file is an error, not a new library
        if (!state_.is_object() || !state_.contains("library")) {
            throw std::runtime_error("not a cue library state: " + options_.stateFile.string());
        }
        return;
    }
    // Only a missing file leads on to a new library. After any other read error, going on would
    // let persist() put an empty state in place of a file that is there but could not be read.
    if (error != std::errc::no_such_file_or_directory) {
        throw std::runtime_error("cannot read " + options_.stateFile.string() + ": " +
                                 error.message());
    }
    state_ = emptyState("lib-" + platform::makeUuid());
    // Saved at once: a restart before the first change would otherwise make up another identity.
    persist();
}

// Writes the whole state, not a difference. run() and reset() call it with mutex_ held, so the
// state cannot change while it is dumped. A failure throws, and run() then neither returns an
// answer nor wakes the waiters.
void CueLibrary::persist() const {
    if (auto error = platform::AtomicFile::write(options_.stateFile, state_.dump())) {
        throw std::runtime_error("cannot write " + options_.stateFile.string() + ": " +
                                 error.message());
    }
}

// Moves the counter in memory only; run() sees that it moved and does the saving and waking. A
// writer must therefore call it once, after its last check: a refusal that came later would count
// as a change, and a write without it would be neither saved nor announced.
std::int64_t CueLibrary::commit() {
    const std::int64_t counter = state_["counter"].get<std::int64_t>() + 1;
    state_["counter"] = counter;
    return counter;
}

std::string CueLibrary::reset() {
    std::string identity = "lib-" + platform::makeUuid();
    {
        std::lock_guard lock(mutex_);
        // The counter falls back to 0, so a request held at "since" 40 would not wake by the
        // counter. The new identity is what ends its wait.
        state_ = emptyState(identity);
        persist();
    }
    changed_.notify_all();
    return identity;
}

json CueLibrary::dump() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::string CueLibrary::identity() const {
    std::lock_guard lock(mutex_);
    return state_["library"].get<std::string>();
}

int CueLibrary::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

// changes() reads this option after its wait has ended, so a request that is already held answers
// by the new value. Setting it wakes nobody.
void CueLibrary::setWaitDecks(bool waitDecks) {
    std::lock_guard lock(mutex_);
    options_.waitDecks = waitDecks;
}

// Read when a wait begins: requests already held keep the deadline they started with.
void CueLibrary::setHold(std::chrono::milliseconds hold) {
    std::lock_guard lock(mutex_);
    options_.hold = hold;
}

void CueLibrary::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a waiter cannot test the old value and then fall asleep
        // after the notification has gone out. The flag stays set: later waits end at once, while
        // the other operations work as before.
        stopping_ = true;
    }
    changed_.notify_all();
}

// Searches the dumped JSON, so the marker is found at any depth and in keys as well as values. The
// test for an empty marker switches refusals off; without it, find() would match everything.
bool CueLibrary::refused(const json& value) const {
    return !options_.refuseMarker.empty() &&
           value.dump().find(options_.refuseMarker) != std::string::npos;
}

CueLibrary::Answer CueLibrary::run(const json& request, const Author& who) {
    if (!request.is_object()) {
        return message(400, "A request is a JSON object.");
    }
    const std::string op = text(request, "op");
    json author{{"client", who.client}, {"via", who.via}};
    // "client" and "via" come from the caller, but "who" comes from the request body and is left
    // out unless it is a string.
    if (const json* w = member(request, "who"); w && w->is_string()) {
        author["who"] = *w;
    }
    Answer answer;
    {
        std::unique_lock lock(mutex_);
        const std::int64_t before = state_["counter"].get<std::int64_t>();
        if (op == "changes") {
            // Gets the lock itself, since it has to let go of the mutex while it waits. Like
            // getFile(), it changes no state and so skips the saving below.
            return changes(lock, request);
        } else if (op == "put") {
            answer = put(request, author);
        } else if (op == "delete") {
            answer = remove(request, author);
        } else if (op == "style") {
            answer = style(request, author);
        } else if (op == "putDeck") {
            answer = putDeck(request, author);
        } else if (op == "deleteDeck") {
            answer = deleteDeck(request, author);
        } else if (op == "slide") {
            answer = slide(request);
        } else if (op == "putFile") {
            answer = putFile(request, author);
        } else if (op == "deleteFile") {
            answer = deleteFile(request, author);
        } else if (op == "getFile") {
            return getFile(request);
        } else {
            return message(400, "Unknown op \"" + op + "\".");
        }
        // An unmoved counter means a refusal, a conflict or a delete that found nothing: there is
        // nothing to save and nobody to wake.
        if (state_["counter"].get<std::int64_t>() == before) {
            return answer;
        }
        // Saved with the mutex still held, so no other request can answer with this change while
        // its save is running, and two saves cannot overtake each other.
        persist();
    }
    // Comes after the lock is released, so that a woken request can take the mutex at once.
    changed_.notify_all();
    return answer;
}

CueLibrary::Answer CueLibrary::changes(std::unique_lock<std::mutex>& lock, const json& request) {
    // Without a "since" this is 0, below any change number, so the client gets the items held and
    // the tombstones too.
    const std::int64_t since = number(request, "since");
    const bool full = request.value("decks", false) == true;
    const bool wait = request.value("wait", false) == true;
    // A counter beyond this library's comes from another library (or one that was reset):
    // the answer names this library at once instead of holding.
    if (wait && since <= state_["counter"].get<std::int64_t>()) {
        const std::string identity = state_["library"].get<std::string>();
        const auto deadline = std::chrono::steady_clock::now() + options_.hold;
        ++held_;
        // Lets go of the mutex while it sleeps and holds it again whenever the condition is
        // tested. With "since" 12 and the counter at 12 it sleeps; a put that moves the counter to
        // 13 ends the wait. After a time-out the code below runs just the same.
        changed_.wait_until(lock, deadline, [&] {
            return stopping_ || state_["counter"].get<std::int64_t>() > since ||
                   state_["library"].get<std::string>() != identity;
        });
        --held_;
    }
    // This "rev" is the library's counter, meant as the next "since", not the version of an item.
    // It is read under the same lock as the items below, so no change can fall between the two.
    json answer{{"library", state_["library"]}, {"rev", state_["counter"]}};
    json stage = json::object();
    json cues = json::array();
    json data = json::array();
    for (const auto& [id, entry] : state_["cues"].items()) {
        const json* cue = member(entry, "cue");
        // The parts are compared one by one: if only the stage changed, as number 13, a client at
        // 12 gets the stage without the cue's HTML. A tombstone is stamped like any other cue
        // record and goes out through the same test.
        if (cue && (*cue)["changed"].get<std::int64_t>() > since) {
            cues.push_back(cuelib::published(*cue));
        }
        if (const json* d = member(entry, "data"); d && (*d)["changed"].get<std::int64_t>() > since) {
            data.push_back(cuelib::published(*d));
        }
        if (const json* s = member(entry, "stage");
            s && live(cue) && (*s)["changed"].get<std::int64_t>() > since) {
            stage[id] = cuelib::published(*s);
        }
    }
    if (!stage.empty()) {
        answer["stage"] = std::move(stage);
    }
    if (!cues.empty()) {
        answer["cues"] = std::move(cues);
    }
    if (!data.empty()) {
        answer["data"] = std::move(data);
    }
    // Without deck changes in held answers, a full pass brings every deck so that nothing
    // the counter has passed is missed.
    if (full || options_.waitDecks) {
        // With waitDecks off, a deck stored as change 13 still moves the counter and wakes the
        // waiters, but their answer leaves it out. A client that goes on from "since" 13 would
        // then miss it in a comparison, so the full pass does not compare.
        const bool everything = full && !options_.waitDecks;
        json decks = json::array();
        for (const auto& [id, deck] : state_["decks"].items()) {
            if (everything || deck["changed"].get<std::int64_t>() > since) {
                decks.push_back(cuelib::published(deck));
            }
        }
        if (!decks.empty()) {
            answer["decks"] = std::move(decks);
        }
    }
    if (const json& s = state_["slide"]; s.is_object() && s["changed"].get<std::int64_t>() > since) {
        answer["slide"] = cuelib::published(s);
    }
    if (const json& s = state_["style"]; s.is_object() && s["changed"].get<std::int64_t>() > since) {
        answer["style"] = cuelib::published(s);
    }
    json files = json::array();
    for (const auto& [name, file] : state_["files"].items()) {
        if (file["changed"].get<std::int64_t>() > since) {
            json item = cuelib::published(file);
            // The content stays behind and is fetched by getFile(); name, "rev" and "sha256" are
            // enough to tell whether that is needed. A tombstone has no "base64", and erasing it
            // there does nothing.
            item.erase("base64");
            files.push_back(std::move(item));
        }
    }
    if (!files.empty()) {
        answer["files"] = std::move(files);
    }
    return {200, std::move(answer)};
}

// Builds the "current" of a 409 so that the client can see what its change collided with. Parts
// that the library lacks are left out, and an unknown ID gives an empty object.
json CueLibrary::currentCue(const std::string& id) const {
    json current = json::object();
    const json* entry = member(state_["cues"], id.c_str());
    if (!entry) {
        return current;
    }
    for (const char* part : {"cue", "data", "stage"}) {
        if (const json* p = member(*entry, part)) {
            current[part] = cuelib::published(*p);
        }
    }
    return current;
}

CueLibrary::Answer CueLibrary::put(const json& request, const json& author) {
    const std::string id = text(request, "id");
    if (!cuelib::isValidID(id)) {
        return message(400, "A cue id is 1 to 48 of a-z, 0-9 and -, not starting with -.");
    }
    const json* cue = member(request, "cue");
    const json* data = member(request, "data");
    const json* stage = member(request, "stage");
    // member() returns a pointer for a JSON null too, so "stage": null counts as a part that is no
    // object and is answered with 400, not ignored.
    if ((cue && !cue->is_object()) || (data && !data->is_object()) ||
        (stage && !stage->is_object()) || (!cue && !data && !stage)) {
        return message(400, "A put carries at least one of cue, data and stage, each an object.");
    }
    json& cues = state_["cues"];
    const json* entry = member(cues, id.c_str());
    const json* existing = entry ? member(*entry, "cue") : nullptr;
    // Conflicts: the part the change was based on is not the library's.
    bool conflict = false;
    // A live cue at rev 5 takes a change based on 5 and answers 409 to one based on 4. For an ID
    // the library has never held, any base passes and the cue starts at rev 1.
    if (cue) {
        const std::int64_t base = number(*cue, "baseRev");
        if (live(existing)) {
            conflict = base != (*existing)["rev"].get<std::int64_t>();
        } else if (existing) {
            // A deleted cue may be made again from nothing, not edited from an older version.
            conflict = base != 0 && base != (*existing)["rev"].get<std::int64_t>();
        }
    } else if (!live(existing)) {
        conflict = true;  // data or stage of a cue the library does not hold
    }
    // Data has a revision of its own, 0 while there is none, so an edit of the cue record does not
    // make a data change stale. The stage has no such check: the last one written wins.
    if (data && !conflict) {
        const json* d = entry ? member(*entry, "data") : nullptr;
        const std::int64_t have = d ? (*d)["rev"].get<std::int64_t>() : 0;
        conflict = number(*data, "baseRev") != have;
    }
    if (conflict) {
        return {409, json{{"current", currentCue(id)}}};
    }
    // The last check before commit(). From here on the request must go through, since the counter
    // moves.
    if ((cue && refused(*cue)) || (data && refused((*data).value("value", json())))) {
        return message(422, "The cue library does not take this cue.");
    }

    const std::int64_t change = commit();
    // Creates the entry as null when the ID is new. Pointers taken earlier, such as existing, stay
    // valid because the default JSON object is a std::map, whose nodes do not move on insertion.
    json& slot = cues[id];
    if (!slot.is_object()) {
        slot = json::object();
    }
    json result = json::object();
    // Reads the slot at the time of the call. A cue made again over a tombstone at rev 4 becomes
    // rev 5, while its data, erased just before, starts again at 1.
    auto nextRev = [&](const char* part) {
        const json* p = member(slot, part);
        return (p ? (*p)["rev"].get<std::int64_t>() : 0) + 1;
    };
    if (cue) {
        json item{{"id", id}, {"rev", nextRev("cue")}, {"author", author}, {"changed", change}};
        // The record is built afresh, not merged: a listed key that the request leaves out is gone
        // afterwards, and keys that are not listed are dropped.
        for (const char* key : {"name", "summary", "source", "task", "html", "createdAt"}) {
            if (const json* v = member(*cue, key); v && v->is_string()) {
                item[key] = *v;
            }
        }
        if (const json* scale = member(*cue, "scale"); scale && scale->is_number()) {
            item["scale"] = *scale;
        }
        if (!item.contains("createdAt")) {
            item["createdAt"] = nowText();
        }
        // Has to come before the new record is stored: existing points into this slot and would
        // then show the new, live cue.
        if (!live(existing)) {
            // A cue made again starts without the old one's data and stage.
            slot.erase("data");
            slot.erase("stage");
        }
        slot["cue"] = item;
        result["cue"] = {{"rev", item["rev"]}};
    }
    if (data) {
        json item{{"id", id},
                  {"rev", nextRev("data")},
                  {"value", data->value("value", json())},
                  {"author", author},
                  {"changed", change}};
        slot["data"] = item;
        result["data"] = {{"rev", item["rev"]}};
    }
    if (stage) {
        // The position goes through number(), so a missing coordinate becomes 0 and a fraction is
        // cut off.
        json item{{"rev", nextRev("stage")},
                  {"visible", stage->value("visible", false) == true},
                  {"x", number(*stage, "x")},
                  {"y", number(*stage, "y")},
                  {"author", author},
                  {"changed", change}};
        slot["stage"] = item;
        result["stage"] = {{"rev", item["rev"]}};
    }
    return {200, std::move(result)};
}

CueLibrary::Answer CueLibrary::remove(const json& request, const json& author) {
    const std::string id = text(request, "id");
    json& cues = state_["cues"];
    const json* entry = member(cues, id.c_str());
    const json* existing = entry ? member(*entry, "cue") : nullptr;
    // An ID the library never held counts as done, but a cue that is already a tombstone goes on
    // to the next test and gets 409 with that tombstone.
    if (!existing) {
        return {200, json::object()};  // nothing to delete
    }
    if (!live(existing) || number(request, "baseRev") != (*existing)["rev"].get<std::int64_t>()) {
        return {409, json{{"current", currentCue(id)}}};
    }
    if (refused(json(text(*existing, "name")))) {
        return {422, json{{"current", currentCue(id)},
                          {"message", "The cue library keeps this cue."}}};
    }
    const std::int64_t change = commit();
    // Built in full before the slot is replaced, because existing points into the slot. The
    // revision goes on from the deleted cue, so a later cue of the same ID does not reuse an old
    // number.
    json tombstone{{"id", id},
                   {"rev", (*existing)["rev"].get<std::int64_t>() + 1},
                   {"deleted", true},
                   {"author", author},
                   {"changed", change}};
    // Replaces the whole entry, so data and stage go with the cue.
    cues[id] = json{{"cue", tombstone}};
    return {200, json::object()};
}

CueLibrary::Answer CueLibrary::style(const json& request, const json& author) {
    json& current = state_["style"];
    const std::int64_t have = current.is_object() ? current["rev"].get<std::int64_t>() : 0;
    // With no look stored yet, have is 0 and a first write must be based on 0. Unlike a cue, the
    // look has no tombstone and no way to be deleted except by reset().
    if (number(request, "baseRev") != have) {
        return {409, json{{"current", {{"style", cuelib::published(current)}}}}};
    }
    const std::string styleMD = text(request, "styleMD");
    const std::string themeCSS = text(request, "themeCSS");
    if (badBase(styleMD)) {
        return message(422, "The look names a base the library does not know.");
    }
    if (refused(json(styleMD)) || refused(json(themeCSS))) {
        return message(422, "The cue library does not take this look.");
    }
    const std::int64_t change = commit();
    // Both texts are replaced together; one that the request leaves out is stored as empty.
    current = json{{"rev", have + 1},
                   {"styleMD", styleMD},
                   {"themeCSS", themeCSS},
                   {"author", author},
                   {"changed", change}};
    return {200, json{{"rev", have + 1}}};
}

CueLibrary::Answer CueLibrary::putDeck(const json& request, const json& author) {
    const std::string id = text(request, "id");
    const json* deck = member(request, "deck");
    if (!cuelib::isValidID(id) || !deck || !deck->is_object()) {
        return message(400, "A putDeck carries a deck id and a deck object.");
    }
    json& decks = state_["decks"];
    const json* existing = member(decks, id.c_str());
    const std::int64_t base = number(request, "baseRev");
    const std::int64_t have = existing ? (*existing)["rev"].get<std::int64_t>() : 0;
    // A tombstone at rev 3 gives way to a deck based on 0 or 3, which becomes rev 4, while one
    // based on 2 gets 409. The result is true only when existing is not null, so the answer below
    // may dereference it.
    const bool conflict = live(existing) ? base != have : (existing && base != 0 && base != have);
    if (conflict) {
        return {409, json{{"current", {{"deck", cuelib::published(*existing)}}}}};
    }
    const json* slides = member(*deck, "slides");
    if (slides && (!slides->is_array() || slides->size() > 150)) {
        return message(422, "A deck holds at most 150 slides.");
    }
    if (refused(json(text(*deck, "name")))) {
        return message(422, "The cue library does not take this deck.");
    }
    const std::int64_t change = commit();
    json item = *deck;
    // The deck is stored as the client sent it, other keys included, but the library's own keys
    // must not come from the client: a "deleted" left in would store the deck as a tombstone.
    for (const char* key : {"id", "rev", "deleted", "author", "updatedAt"}) {
        item.erase(key);
    }
    item["id"] = id;
    item["rev"] = have + 1;
    if (!item.contains("createdAt") || !item["createdAt"].is_string()) {
        item["createdAt"] = nowText();
    }
    item["updatedAt"] = nowText();
    item["author"] = author;
    item["changed"] = change;
    decks[id] = std::move(item);
    return {200, json{{"rev", have + 1}}};
}

CueLibrary::Answer CueLibrary::deleteDeck(const json& request, const json& author) {
    const std::string id = text(request, "id");
    json& decks = state_["decks"];
    const json* existing = member(decks, id.c_str());
    if (!existing) {
        return {200, json::object()};
    }
    // Deleting a deck that is already a tombstone is a conflict, as with cues.
    if (!live(existing) || number(request, "baseRev") != (*existing)["rev"].get<std::int64_t>()) {
        return {409, json{{"current", {{"deck", cuelib::published(*existing)}}}}};
    }
    const std::int64_t change = commit();
    decks[id] = json{{"id", id},
                     {"rev", (*existing)["rev"].get<std::int64_t>() + 1},
                     {"deleted", true},
                     {"author", author},
                     {"changed", change}};
    return {200, json::object()};
}

CueLibrary::Answer CueLibrary::slide(const json& request) {
    json& current = state_["slide"];
    // There is no base and no conflict here: the last request wins, and even a repeated one counts
    // as a new change and wakes the waiters.
    const std::int64_t rev = (current.is_object() ? current["rev"].get<std::int64_t>() : 0) + 1;
    const std::int64_t change = commit();
    json item{{"rev", rev}, {"changed", change}};
    // Without a deck string the item holds just "rev" and "changed", which replaces whatever slide
    // was set before.
    if (const json* deck = member(request, "deck"); deck && deck->is_string()) {
        item["deck"] = *deck;
        item["index"] = number(request, "index");
        for (const char* key : {"shown", "hidden"}) {
            const json* list = member(request, key);
            item[key] = list && list->is_array() ? *list : json::array();
        }
    }
    current = std::move(item);
    return {200, json{{"rev", rev}}};
}

CueLibrary::Answer CueLibrary::putFile(const json& request, const json& author) {
    const std::string name = text(request, "name");
    if (!safeFileName(name)) {
        return message(422, "Not a file name the library takes.");
    }
    auto bytes = platform::decodeBase64(text(request, "base64"));
    if (!bytes) {
        return message(422, "The file is not standard base64.");
    }
    // Measures the decoded bytes, not the longer base64 text. The cast avoids comparing an
    // unsigned size with the signed limit.
    if (static_cast<std::int64_t>(bytes->size()) > options_.fileLimit) {
        return message(413, "The file is larger than the library takes.");
    }
    if (refused(json(name))) {
        return message(422, "The cue library does not take this file.");
    }
    json& files = state_["files"];
    const json* existing = member(files, name.c_str());
    // Files carry no base revision, so the last upload wins. The number goes on past a tombstone:
    // a file deleted at rev 2 comes back as 3.
    const std::int64_t rev = (existing ? (*existing)["rev"].get<std::int64_t>() : 0) + 1;
    const std::int64_t change = commit();
    files[name] = json{{"name", name},
                       {"rev", rev},
                       {"sha256", cuelib::sha256Hex(std::string_view(
                                      reinterpret_cast<const char*>(bytes->data()), bytes->size()))},
                       {"base64", text(request, "base64")},
                       {"author", author},
                       {"changed", change}};
    return {200, json{{"rev", rev}}};
}

CueLibrary::Answer CueLibrary::deleteFile(const json& request, const json& author) {
    const std::string name = text(request, "name");
    json& files = state_["files"];
    const json* existing = member(files, name.c_str());
    // Unlike cues and decks, deleting an unknown or already deleted file succeeds and leaves the
    // counter alone.
    if (!live(existing)) {
        return {200, json::object()};
    }
    const std::int64_t change = commit();
    files[name] = json{{"name", name},
                       {"rev", (*existing)["rev"].get<std::int64_t>() + 1},
                       {"deleted", true},
                       {"author", author},
                       {"changed", change}};
    return {200, json::object()};
}

CueLibrary::Answer CueLibrary::getFile(const json& request) const {
    const json* file = member(state_["files"], text(request, "name").c_str());
    // A tombstone has no "base64", and indexing a const object by a missing key is undefined, so
    // this test has to come first.
    if (!live(file)) {
        return message(404, "The library holds no file of that name.");
    }
    return {200, json{{"base64", (*file)["base64"]}}};
}

}  // namespace dorediz::tools
