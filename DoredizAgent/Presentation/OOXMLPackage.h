#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Presentation/OOXML.h"
#include "DoredizAgent/Presentation/ZipArchive.h"

namespace dorediz::agent {

// The gate through which a reading of one .pptx file reaches its XML parts. Parses parts
// on request, resolves relationships into package paths, and bounds the work: a part whose
// declared size exceeds ZipArchive::maxPartBytes is refused, and all parts together may
// not exceed the budget of uncompressed XML bytes. One per file read, used by one thread.
class OOXMLPackage {
  public:
    // The relationships of one part.
    struct Rels {
        struct Entry {
            std::string id;
            std::string kind;    // last path component of the relationship type URI
            std::string target;  // package path, no leading "/"
        };
        std::vector<Entry> entries;

        // The target of the first entry of that kind.
        std::optional<std::string> first(std::string_view kind) const;
        // The target of the entry with that id.
        std::optional<std::string> target(std::string_view id) const;
    };

    OOXMLPackage(ZipArchive zip, std::int64_t budget);
    OOXMLPackage(const OOXMLPackage&) = delete;
    OOXMLPackage& operator=(const OOXMLPackage&) = delete;

    const ZipArchive& zip() const { return zip_; }

    // The parsed root of a part; nullptr when it is missing, too large, beyond the budget,
    // unreadable or malformed. Never throws.
    std::shared_ptr<const OOXML::Element> xml(std::string_view path);
    // The relationships of a part; empty when it has none or they cannot be read.
    Rels rels(std::string_view path);

    // Parts refused because each alone exceeded the per-part limit.
    const std::set<std::string, std::less<>>& tooLarge() const { return tooLarge_; }
    // Set the first time a part did not fit into what was left of the budget.
    bool exhausted() const { return exhausted_; }
    // Uncompressed XML bytes that may still be parsed.
    std::int64_t remainingBudget() const { return budget_; }

    // Resolves "." and ".." segments and drops empty ones; an empty result is ".".
    static std::string normalize(std::string_view path);

  private:
    ZipArchive zip_;
    std::int64_t budget_;
    std::set<std::string, std::less<>> tooLarge_;
    bool exhausted_ = false;
};

}  // namespace dorediz::agent
