#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DoredizAgent/Presentation/OOXML.h"
#include "DoredizAgent/Presentation/ZipArchive.h"
#include "platform/runtime/CancelToken.h"

namespace dorediz::agent {

// Why a part that exists could not be used.
enum class PartFault {
    damaged,     // it does not decompress, fails its checksum or is not well-formed XML
    tooLarge,    // it alone is over the per-part size or node limit
    overBudget,  // what was left of the package's byte or node budget did not cover it
};

struct FaultyPart {
    std::string path;
    PartFault fault = PartFault::damaged;
    bool operator==(const FaultyPart&) const = default;
};

// The gate through which a reading of one .pptx file reaches its XML parts. Parses parts
// on request, resolves relationships into package paths, and bounds the work: a part whose
// declared size exceeds ZipArchive::maxPartBytes is refused, and all parts together may
// not exceed the budget of uncompressed XML bytes. Each use of a part is charged to the
// budgets as if it were parsed, but a part is parsed once: its outcome is remembered, and a
// part asked for again has its tree kept for later uses. One per file read, used by one
// thread.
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

      private:
        friend class OOXMLPackage;
        // Relationship lists shorter than this are searched; a longer one gets indexes.
        static constexpr std::size_t indexedFrom = 16;
        // Open-addressed indexes that rels() fills for a long list (a part may hold tens of
        // thousands of relationships, and every slide entry and picture looks one up): a
        // power of two of slots, each 1 + the index of an entry or 0 when free. They serve
        // while they cover every entry; entries added by hand are searched.
        std::vector<std::uint32_t> byId_;
        std::vector<std::uint32_t> byKind_;  // the first entry of each kind
        std::size_t indexed_ = 0;
        // Where the entry after the last one looked up by id is: a slide list is looked up
        // in its own order, so the next lookup mostly finds its entry there.
        mutable std::size_t after_ = 0;

        bool indexed() const { return indexed_ != 0 && indexed_ == entries.size(); }
        // The entry whose id (or kind) is `key`, when the index has it.
        std::optional<std::size_t> findIn(const std::vector<std::uint32_t>& slots,
                                          std::string_view key, bool byKind) const;
        // Adds the entry at `index` under its id or kind, unless one is there already;
        // the one there, if any.
        std::optional<std::size_t> addTo(std::vector<std::uint32_t>& slots, std::size_t index,
                                         bool byKind);
    };

    // Nodes (elements, attributes and namespace declarations) one part may build, and all
    // parts of one reading together: about 90 bytes of tree each, so a part's tree stays
    // under some 60 MB and a reading's under some 360 MB however its XML is shaped.
    static constexpr std::int64_t maxPartNodes = 700000;
    static constexpr std::int64_t maxNodes = 4000000;
    // Trees of parts asked for more than once that are kept between uses, in nodes; beyond
    // this the least recently used are dropped and parsed again when asked for.
    static constexpr std::int64_t maxKeptNodes = 500000;

    OOXMLPackage(ZipArchive zip, std::int64_t budget, std::int64_t nodeBudget = maxNodes);
    OOXMLPackage(const OOXMLPackage&) = delete;
    OOXMLPackage& operator=(const OOXMLPackage&) = delete;

    const ZipArchive& zip() const { return zip_; }

    // The parsed root of a part; nullptr when it is missing, too large, beyond the budget,
    // unreadable or malformed. Throws nothing but platform::CancelledError, and that only
    // once the reading's token is cancelled (rels() likewise).
    std::shared_ptr<const OOXML::Element> xml(std::string_view path);
    // The relationships of a part; empty when it has none or they cannot be read.
    Rels rels(std::string_view path);

    // Parts refused because each alone exceeded the per-part limit.
    const std::set<std::string, std::less<>>& tooLarge() const { return tooLarge_; }
    // Set the first time a part did not fit into what was left of the budget.
    bool exhausted() const { return exhausted_; }
    // Uncompressed XML bytes that may still be parsed.
    std::int64_t remainingBudget() const { return budget_; }
    // Tree nodes that may still be built.
    std::int64_t remainingNodes() const { return nodes_; }
    // The nodes of the tree the last successful xml() returned.
    std::int64_t lastNodes() const { return lastNodes_; }

    // How many times a part was parsed (not reused) during this reading.
    std::int64_t parses() const { return parses_; }

    // Every part that exists but could not be used, each once, in the order met.
    const std::vector<FaultyPart>& faults() const { return faults_; }
    std::optional<PartFault> fault(std::string_view path) const;

    // Readings on a worker stop at the next part or slide once this is cancelled.
    void setCancel(platform::CancelToken token) { cancel_ = std::move(token); }
    // Throws platform::CancelledError when the reading was cancelled.
    void checkCancel() const { cancel_.throwIfCancelled(); }

    // Resolves "." and ".." segments and drops empty ones; an empty result is ".".
    static std::string normalize(std::string_view path);

  private:
    // What parsing a part came to, so that a later use costs no parse.
    struct Parsed {
        std::weak_ptr<const OOXML::Element> seen;    // the tree, while some caller holds it
        std::shared_ptr<const OOXML::Element> kept;  // the tree of a part asked for again
        std::int64_t nodes = 0;  // nodes the part takes; over maxPartNodes: too many
        bool damaged = false;
        std::list<std::string>::iterator age;  // its place in kept_, while the tree is kept
    };

    void noteFault(std::string_view path, PartFault fault);
    // Reads and parses a part within what it may build, noting the outcome in `parsed`.
    std::shared_ptr<const OOXML::Element> parse(std::string_view path, Parsed& parsed);
    // Charges one use of a parsed part and answers as its parse would now.
    std::shared_ptr<const OOXML::Element> settle(std::string_view path, const Parsed& parsed,
                                                 std::shared_ptr<const OOXML::Element> tree);
    void keep(const std::string& path, Parsed& parsed, std::shared_ptr<const OOXML::Element> tree);

    ZipArchive zip_;
    std::int64_t budget_;
    std::int64_t nodes_;
    std::int64_t lastNodes_ = 0;
    std::set<std::string, std::less<>> tooLarge_;
    bool exhausted_ = false;
    std::vector<FaultyPart> faults_;
    std::unordered_map<std::string, std::size_t> faultIndex_;
    std::unordered_map<std::string, Parsed> parsed_;
    std::list<std::string> kept_;  // parts whose trees are kept, least recently used first
    // The relationships last read of a short list, by the path of their part: a slide listed
    // many times reads them again for each copy.
    std::string lastRelsPath_;
    Rels lastRels_;
    std::int64_t keptNodes_ = 0;
    std::int64_t parses_ = 0;
    platform::CancelToken cancel_;
};

}  // namespace dorediz::agent
