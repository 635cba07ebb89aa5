#pragma once

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Google/GoogleHosts.h"

namespace dorediz::agent {

// A Google Docs, Sheets, Slides or Drive file named by a link.
struct GoogleFileLink {
    class Kind {
      public:
        enum Case { slides, docs, sheets, drive };
        constexpr Kind(Case c) : case_(c) {}
        // Exactly "slides", "docs", "sheets" or "drive".
        static std::optional<Kind> fromRawValue(std::string_view raw);
        std::string_view rawValue() const;
        // What the app calls the file when offering it.
        std::string_view noun() const;
        constexpr operator Case() const { return case_; }

      private:
        Case case_;
    };

    Kind kind;
    std::string id;

    friend bool operator==(const GoogleFileLink& a, const GoogleFileLink& b) {
        return a.kind == b.kind && a.id == b.id;
    }

    static std::optional<GoogleFileLink> parse(const QUrl& url,
                                               const GoogleHosts& hosts = GoogleHosts::current());
    // Every link in `text`, each file identifier once, in order of appearance.
    static std::vector<GoogleFileLink> all(std::string_view text,
                                           const GoogleHosts& hosts = GoogleHosts::current());
    // 20 to 200 ASCII letters, digits, "_" and "-".
    static bool isID(std::string_view text);
};

// A Drive file's metadata as Drive reports it.
struct GoogleFile {
    enum class Kind { slides, pptx, doc, sheet, pdf, image, text, other };

    std::string id;
    std::string name;
    std::string mimeType;
    Kind kind = Kind::other;
    std::optional<std::int64_t> size;

    GoogleFile(std::string id, std::string name, std::string mimeType,
               std::optional<std::int64_t> size);

    static Kind kindOf(std::string_view mimeType);
    // The MIME types kept as downloaded, with their extensions (the first preferred).
    static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>&
    storedExtensions();

    // The extension a downloaded copy is stored under, or nothing when it is not stored as is.
    std::optional<std::string> storedExtension() const;
    // The title made into a safe file-name stem: no control characters, "/", "\" and ":" as
    // "-", `dropping` cut off the end, no leading dots, at most 80 characters.
    std::string stem(std::string_view dropping, std::string_view fallback) const;
    std::string pptxName() const;

    // The first of `stem`, `stem 2`, `stem 3`… whose lower-cased name with `ext` is not in
    // `taken` (and, with `pictures`, that no taken name begins with lower-cased + "-image").
    static std::string free(std::string_view stem, std::string_view ext,
                            const std::set<std::string>& taken, bool pictures);

    friend bool operator==(const GoogleFile&, const GoogleFile&) = default;
};

}  // namespace dorediz::agent

template <>
struct std::hash<dorediz::agent::GoogleFileLink> {
    std::size_t operator()(const dorediz::agent::GoogleFileLink& link) const noexcept {
        return std::hash<std::string>()(link.id) * 31 +
               static_cast<std::size_t>(static_cast<dorediz::agent::GoogleFileLink::Kind::Case>(
                   link.kind));
    }
};
