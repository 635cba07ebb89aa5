/*
 * Turns links into typed file references, and Drive metadata into a kind, a stored extension and a
 * usable file name. all() passes the links found in a text to parse(), which picks the kind from
 * host and path and takes an identifier only when isID() accepts it. A GoogleFile works out its
 * kind once, in the constructor, so a later change to mimeType leaves kind as it was. stem()
 * cleans the title into a base name, which free() can then number until it clashes with no name
 * already taken.
 */
#include "DoredizAgent/Google/GoogleFile.h"

#include <QStringList>
#include <QUrlQuery>

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Text/LinkDetector.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {

namespace {

// The component right after the first `marker`, when it is an identifier.
std::optional<std::string> idAfter(const std::vector<std::string>& components,
                                   std::string_view marker) {
    // Only the first marker counts: when the component after it fails isID(), a later marker is
    // not tried. In document/d/<id>/edit the marker "d" yields <id>; in document/d/e/<id>/pub it
    // yields "e", which is too short, so there is no result.
    const auto it = std::find(components.begin(), components.end(), marker);
    if (it == components.end() || it + 1 == components.end() || !GoogleFileLink::isID(*(it + 1))) {
        return std::nullopt;
    }
    return *(it + 1);
}

// Format characters are invisible but can still change how a name reads, as the bidirectional
// overrides do. The zero-width joiner is one too, so joined emoji come apart.
bool isControl(char32_t cp) {
    const auto type = u_charType(static_cast<UChar32>(cp));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    const std::string_view tail = text.substr(text.size() - suffix.size());
    // The casts matter: std::tolower is undefined for negative values, which bytes of non-ASCII
    // UTF-8 can be where char is signed.
    return std::equal(tail.begin(), tail.end(), suffix.begin(), suffix.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

// The text after its leading dots and white space, in any mix: dots and spaces may
// alternate (". .bashrc"), and the stem must start with neither.
std::string_view withoutLeadingDots(std::string_view view) {
    std::size_t at = 0;
    while (at < view.size()) {
        // Decoding moves `next` only, so the first code point to keep is not consumed. For ".
        // .bashrc" the loop passes the dot, the space and the second dot and returns "bashrc".
        std::size_t next = at;
        const auto cp = text::nextCodePoint(view, next);
        if (!cp || (*cp != '.' && !text::isWhitespace(*cp))) {
            break;
        }
        at = next;
    }
    return view.substr(at);
}

}  // namespace

std::optional<GoogleFileLink::Kind> GoogleFileLink::Kind::fromRawValue(std::string_view raw) {
    // Compares against rawValue(), so the spellings live in one place. A new case has to join this
    // list as well, or its raw value will not be recognised.
    for (Case c : {slides, docs, sheets, drive}) {
        if (Kind(c).rawValue() == raw) {
            return Kind(c);
        }
    }
    return std::nullopt;
}

std::string_view GoogleFileLink::Kind::rawValue() const {
    switch (case_) {
        case slides: return "slides";
        case docs: return "docs";
        case sheets: return "sheets";
        case drive: return "drive";
    }
    return {};
}

std::string_view GoogleFileLink::Kind::noun() const {
    switch (case_) {
        case slides: return "Google Slides deck";
        case docs: return "Google Doc";
        case sheets: return "Google Sheet";
        case drive: return "Google Drive file";
    }
    return {};
}

bool GoogleFileLink::isID(std::string_view text) {
    // An accepted identifier has no "/", "?", "%" or dot, so it cannot alter the shape of a URL it
    // is put into.
    return text.size() >= 20 && text.size() <= 200 &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
           });
}

std::optional<GoogleFileLink> GoogleFileLink::parse(const QUrl& url, const GoogleHosts& hosts) {
    const std::string host = url.host().toLower().toStdString();
    if (host.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> components;
    // The path is split while still percent-encoded and decoded piece by piece. An encoded slash
    // (%2F) thus stays inside its component, where isID() rejects it, instead of making an extra
    // one.
    for (const QString& part : url.path(QUrl::FullyEncoded).split('/', Qt::SkipEmptyParts)) {
        components.push_back(QUrl::fromPercentEncoding(part.toUtf8()).toStdString());
    }
    // Drops a leading "a" and the component after it, so a/<domain>/document/d/<id> reads like
    // document/d/<id>. The size check guarantees that there are two components to erase.
    if (components.size() > 1 && components.front() == "a") {
        components.erase(components.begin(), components.begin() + 2);
    }
    if (host == text::lowercased(hosts.docsWeb)) {
        if (components.empty()) {
            return std::nullopt;
        }
        std::optional<Kind> kind;
        if (components.front() == "presentation") {
            kind = Kind::slides;
        } else if (components.front() == "document") {
            kind = Kind::docs;
        } else if (components.front() == "spreadsheets") {
            kind = Kind::sheets;
        }
        if (!kind) {
            return std::nullopt;
        }
        // Found by marker and not by position, so document/u/0/d/<id> works as well as
        // document/d/<id>.
        if (auto id = idAfter(components, "d")) {
            return GoogleFileLink{*kind, std::move(*id)};
        }
        return std::nullopt;
    }
    if (host == text::lowercased(hosts.driveWeb)) {
        // A Drive link does not tell what the file holds, so the kind stays the general one
        // whatever the path says.
        if (auto id = idAfter(components, "d")) {
            return GoogleFileLink{Kind::drive, std::move(*id)};
        }
        if (!components.empty() && components.back() == "open") {
            const QUrlQuery query(url);
            // The first "id" parameter decides. If its value is no identifier the link is refused,
            // even when a later "id" would pass.
            for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
                if (name == "id") {
                    const std::string id = value.toStdString();
                    if (isID(id)) {
                        return GoogleFileLink{Kind::drive, id};
                    }
                    return std::nullopt;
                }
            }
        }
    }
    return std::nullopt;
}

std::vector<GoogleFileLink> GoogleFileLink::all(std::string_view text, const GoogleHosts& hosts) {
    const text::LinkDetector detector({hosts.docsWeb, hosts.driveWeb});
    std::vector<GoogleFileLink> out;
    std::unordered_set<std::string> seen;
    for (const std::string& found : detector.links(text)) {
        const QUrl url(QString::fromStdString(found));
        // Duplicates are judged by identifier alone, not by kind. A Docs link followed by a Drive
        // link to the same file gives one entry, of kind docs. The insert copies the identifier
        // before the link is moved out.
        if (auto link = parse(url, hosts); link && seen.insert(link->id).second) {
            out.push_back(std::move(*link));
        }
    }
    return out;
}

// kind is computed from this->mimeType because the parameter of that name has been moved from by
// then. This needs mimeType to be declared before kind, since members are initialised in
// declaration order.
GoogleFile::GoogleFile(std::string id, std::string name, std::string mimeType,
                       std::optional<std::int64_t> size)
    : id(std::move(id)), name(std::move(name)), mimeType(std::move(mimeType)),
      kind(kindOf(this->mimeType)), size(size) {}

// Matches the whole string, case included, so "text/plain; charset=utf-8" is Kind::other.
GoogleFile::Kind GoogleFile::kindOf(std::string_view mime) {
    if (mime == "application/vnd.google-apps.presentation") {
        return Kind::slides;
    }
    if (mime == "application/vnd.openxmlformats-officedocument.presentationml.presentation") {
        return Kind::pptx;
    }
    if (mime == "application/vnd.google-apps.document") {
        return Kind::doc;
    }
    if (mime == "application/vnd.google-apps.spreadsheet") {
        return Kind::sheet;
    }
    if (mime == "application/pdf") {
        return Kind::pdf;
    }
    if (mime == "image/png" || mime == "image/jpeg" || mime == "image/gif" ||
        mime == "image/webp") {
        return Kind::image;
    }
    if (mime == "text/plain" || mime == "text/csv" || mime == "text/tab-separated-values" ||
        mime == "text/markdown" || mime == "text/x-markdown" || mime == "application/json") {
        return Kind::text;
    }
    return Kind::other;
}

const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>&
GoogleFile::storedExtensions() {
    // A type without a row here, such as the pptx one that kindOf() knows, makes storedExtension()
    // return nothing. Each list needs at least one entry, as its front is the default.
    static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> table{
        {"application/pdf", {"pdf"}},
        {"image/png", {"png"}},
        {"image/jpeg", {"jpg", "jpeg"}},
        {"image/gif", {"gif"}},
        {"image/webp", {"webp"}},
        {"text/plain", {"txt"}},
        {"text/csv", {"csv"}},
        {"text/tab-separated-values", {"tsv"}},
        {"text/markdown", {"md"}},
        {"text/x-markdown", {"md"}},
        {"application/json", {"json"}},
    };
    return table;
}

std::optional<std::string> GoogleFile::storedExtension() const {
    const auto& table = storedExtensions();
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const auto& entry) { return entry.first == mimeType; });
    if (row == table.end()) {
        return std::nullopt;
    }
    // An extension that fits the type is kept: "scan.jpeg" of type image/jpeg stays jpeg, while a
    // plain "scan" gets jpg, the first in the row.
    const std::string ext = FileEntry::extension(text::trimmed(name));
    if (std::find(row->second.begin(), row->second.end(), ext) != row->second.end()) {
        return ext;
    }
    // text/plain covers many formats, so the title's own extension survives when FileEntry counts
    // it as text. The "x." merely gives FileEntry a full file name to judge. Otherwise the result
    // is txt.
    if (mimeType == "text/plain" && !ext.empty() &&
        FileEntry::Kind("x." + ext).kind() == FileEntry::Kind::Case::text) {
        return ext;
    }
    return std::string(row->second.front());
}

std::string GoogleFile::stem(std::string_view dropping, std::string_view fallback) const {
    std::string cleaned;
    cleaned.reserve(name.size());
    std::size_t at = 0;
    while (at < name.size()) {
        const std::size_t from = at;
        const auto cp = text::nextCodePoint(name, at);
        if (!cp) {
            // If the decoder fails without moving on, the loop would never end, so the rest of the
            // name is dropped. If it did move, the bad bytes become one replacement character
            // (U+FFFD).
            if (at == from) {
                break;
            }
            cleaned += "\xEF\xBF\xBD";
            continue;
        }
        if (isControl(*cp)) {
            continue;
        }
        // Each separator becomes its own dash: "Q1/Q2: plan" turns into "Q1-Q2- plan".
        if (*cp == '/' || *cp == '\\' || *cp == ':') {
            cleaned += '-';
        } else {
            text::appendUtf8(cleaned, *cp);
        }
    }
    std::string_view view = text::trimmed(cleaned);
    const std::string suffix = "." + std::string(dropping);
    // With an empty `dropping` the suffix would be a lone dot, hence the first test. The second
    // trim handles "Deck .pptx", which leaves "Deck " after the cut.
    if (!dropping.empty() && endsWithNoCase(view, suffix)) {
        view.remove_suffix(suffix.size());
        view = text::trimmed(view);
    }
    // Has to come after the suffix cut. A title of just ".pptx" is cut to nothing and gets the
    // fallback; with the dots removed first, "pptx" would remain and become the name.
    view = withoutLeadingDots(view);
    // The limit counts characters, so the result can be longer than 80 bytes. The cut may fall
    // right after a space, which is why the text is trimmed once more.
    view = text::trimmed(text::prefixCharacters(view, 80));
    if (view.empty()) {
        return std::string(fallback);
    }
    return std::string(view);
}

std::string GoogleFile::pptxName() const {
    // "Plan" and "Plan.PPTX" both give "Plan.pptx", because stem() removes an existing extension
    // before this one is added.
    return stem("pptx", "Presentation") + ".pptx";
}

std::string GoogleFile::free(std::string_view stem, std::string_view ext,
                             const std::set<std::string>& taken, bool pictures) {
    const std::string dotExt = "." + std::string(ext);
    // Ends because `taken` is finite. With "plan.pptx" taken, stem "Plan" and extension "pptx"
    // give "Plan 2": the result keeps its case and has no extension. `taken` must hold lower-cased
    // names for the comparison to work.
    for (std::size_t n = 1;; ++n) {
        const std::string candidate =
            n == 1 ? std::string(stem) : std::string(stem) + " " + std::to_string(n);
        const std::string lower = text::lowercased(candidate);
        if (taken.count(lower + dotExt)) {
            continue;
        }
        if (pictures) {
            const std::string prefix = lower + "-image";
            // In a sorted set, names that begin with the prefix come directly at its lower bound,
            // so looking at one element is enough. A taken "report-image1.png" rules out "Report"
            // but not "Report 2".
            const auto next = taken.lower_bound(prefix);
            if (next != taken.end() && next->compare(0, prefix.size(), prefix) == 0) {
                continue;
            }
        }
        return candidate;
    }
}

}  // namespace dorediz::agent
