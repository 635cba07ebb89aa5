#include "DoredizAgent/Presentation/OOXMLPackage.h"

#include <algorithm>
#include <functional>

namespace dorediz::agent {

namespace {

std::size_t slotMask(const std::vector<std::uint32_t>& slots) {
    return slots.size() - 1;
}

}  // namespace

std::optional<std::size_t> OOXMLPackage::Rels::findIn(const std::vector<std::uint32_t>& slots,
                                                      std::string_view key, bool byKind) const {
    const std::size_t mask = slotMask(slots);
    for (std::size_t at = std::hash<std::string_view>{}(key) & mask;; at = (at + 1) & mask) {
        const std::uint32_t held = slots[at];
        if (held == 0) {
            return std::nullopt;
        }
        const Entry& e = entries[held - 1];
        if ((byKind ? e.kind : e.id) == key) {
            return held - 1;
        }
    }
}

std::optional<std::size_t> OOXMLPackage::Rels::addTo(std::vector<std::uint32_t>& slots,
                                                     std::size_t index, bool byKind) {
    const std::string_view key = byKind ? entries[index].kind : entries[index].id;
    const std::size_t mask = slotMask(slots);
    for (std::size_t at = std::hash<std::string_view>{}(key) & mask;; at = (at + 1) & mask) {
        std::uint32_t& held = slots[at];
        if (held == 0) {
            held = static_cast<std::uint32_t>(index + 1);
            return std::nullopt;
        }
        const Entry& e = entries[held - 1];
        if ((byKind ? e.kind : e.id) == key) {
            return held - 1;
        }
    }
}

std::optional<std::string> OOXMLPackage::Rels::first(std::string_view kind) const {
    if (indexed()) {
        const auto found = findIn(byKind_, kind, /*byKind=*/true);
        return found ? std::optional<std::string>(entries[*found].target) : std::nullopt;
    }
    for (const Entry& e : entries) {
        if (e.kind == kind) {
            return e.target;
        }
    }
    return std::nullopt;
}

std::optional<std::string> OOXMLPackage::Rels::target(std::string_view id) const {
    if (indexed()) {
        std::optional<std::size_t> found;
        if (after_ < entries.size() && entries[after_].id == id) {
            found = after_;
        } else {
            found = findIn(byId_, id, /*byKind=*/false);
        }
        if (!found) {
            return std::nullopt;
        }
        after_ = *found + 1;
        return entries[*found].target;
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->id == id) {
            return it->target;
        }
    }
    return std::nullopt;
}

OOXMLPackage::OOXMLPackage(ZipArchive zip, std::int64_t budget, std::int64_t nodeBudget)
    : zip_(std::move(zip)), budget_(budget), nodes_(nodeBudget) {}

std::optional<PartFault> OOXMLPackage::fault(std::string_view path) const {
    const auto it = faultIndex_.find(std::string(path));
    return it == faultIndex_.end() ? std::nullopt
                                   : std::optional<PartFault>(faults_[it->second].fault);
}

void OOXMLPackage::noteFault(std::string_view path, PartFault fault) {
    const auto [it, fresh] = faultIndex_.try_emplace(std::string(path), faults_.size());
    if (fresh) {
        faults_.push_back({std::string(path), fault});
    }
}

std::shared_ptr<const OOXML::Element> OOXMLPackage::xml(std::string_view path) {
    checkCancel();
    const std::optional<std::int64_t> size = zip_.size(path);
    if (!size) {
        return nullptr;
    }
    if (*size > ZipArchive::maxPartBytes) {
        tooLarge_.emplace(path);
        noteFault(path, PartFault::tooLarge);
        return nullptr;
    }
    if (budget_ < *size || nodes_ <= 0) {
        exhausted_ = true;
        noteFault(path, PartFault::overBudget);
        return nullptr;
    }
    // Charged before decoding, so a part that fails still counts; and charged for every
    // use, so a deck that names one part many times spends the budget as if it parsed it
    // each time, without the cost.
    budget_ -= *size;
    const std::string key(path);
    auto found = parsed_.find(key);
    if (found == parsed_.end()) {
        Parsed parsed;
        auto tree = parse(path, parsed);
        found = parsed_.emplace(key, std::move(parsed)).first;
        return settle(path, found->second, std::move(tree));
    }
    Parsed& parsed = found->second;
    std::shared_ptr<const OOXML::Element> tree;
    if (!parsed.damaged && parsed.nodes <= std::min(maxPartNodes, nodes_)) {
        tree = parsed.kept ? parsed.kept : parsed.seen.lock();
        if (!tree) {
            // Its tree was dropped; parsing it again comes to the same.
            tree = parse(path, parsed);
        }
        // Asked for again: likely to be asked for once more.
        keep(key, parsed, tree);
    }
    return settle(path, parsed, std::move(tree));
}

std::shared_ptr<const OOXML::Element> OOXMLPackage::parse(std::string_view path,
                                                          Parsed& parsed) {
    ++parses_;
    parsed.damaged = false;
    parsed.nodes = 0;
    std::string bytes;
    try {
        bytes = zip_.read(path);
    } catch (const ZipArchive::ZipError&) {
        parsed.damaged = true;
        return nullptr;
    }
    // The part may build no more than its own limit and what the package has left.
    const std::int64_t before = std::min(maxPartNodes, nodes_);
    std::int64_t allowed = before;
    try {
        auto root = OOXML::parse(bytes, allowed);
        parsed.nodes = before - allowed;
        parsed.seen = root;
        return root;
    } catch (const OOXML::NodeBudgetError&) {
        // More than it may build; how many more is not known and does not matter.
        parsed.nodes = before + 1;
    } catch (const OOXML::ParseError&) {
        parsed.nodes = before - allowed;
        parsed.damaged = true;
    }
    return nullptr;
}

std::shared_ptr<const OOXML::Element> OOXMLPackage::settle(
    std::string_view path, const Parsed& parsed, std::shared_ptr<const OOXML::Element> tree) {
    // The nodes a part builds stay charged, whether its parse succeeds or not.
    const bool partBound = maxPartNodes <= nodes_;
    const std::int64_t allowed = partBound ? maxPartNodes : nodes_;
    if (parsed.nodes > allowed) {
        nodes_ -= allowed;
        if (partBound) {
            tooLarge_.emplace(path);
            noteFault(path, PartFault::tooLarge);
        } else {
            exhausted_ = true;
            noteFault(path, PartFault::overBudget);
        }
        return nullptr;
    }
    nodes_ -= parsed.nodes;
    if (!tree) {
        noteFault(path, PartFault::damaged);
        return nullptr;
    }
    lastNodes_ = parsed.nodes;
    return tree;
}

void OOXMLPackage::keep(const std::string& path, Parsed& parsed,
                        std::shared_ptr<const OOXML::Element> tree) {
    if (!tree) {
        return;
    }
    if (parsed.kept) {
        kept_.splice(kept_.end(), kept_, parsed.age);
        return;
    }
    if (parsed.nodes > maxKeptNodes) {
        return;
    }
    parsed.kept = std::move(tree);
    parsed.age = kept_.insert(kept_.end(), path);
    keptNodes_ += parsed.nodes;
    while (keptNodes_ > maxKeptNodes) {
        Parsed& oldest = parsed_.find(kept_.front())->second;
        keptNodes_ -= oldest.nodes;
        oldest.seen = oldest.kept;
        oldest.kept.reset();
        kept_.pop_front();
    }
}

OOXMLPackage::Rels OOXMLPackage::rels(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? "" : path.substr(0, slash);
    const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string relsPath;
    if (!folder.empty()) {
        relsPath.append(folder).append("/");
    }
    relsPath.append("_rels/").append(file).append(".rels");

    Rels out;
    // Every use is charged, a repeated one too; what the part says never changes.
    const auto root = xml(relsPath);
    if (!root) {
        return out;
    }
    if (relsPath == lastRelsPath_) {
        return lastRels_;
    }
    const std::size_t listed = root->children().size();
    out.entries.reserve(listed);
    // A slide list may hold a hundred thousand relationships: slots for twice as many,
    // so no probe runs long. Each index can hold every entry, so filling never fails.
    const bool indexing = listed >= Rels::indexedFrom;
    if (indexing) {
        std::size_t slots = 2;
        while (slots < 2 * listed) {
            slots *= 2;
        }
        out.byId_.assign(slots, 0);
    }
    std::string joined;
    for (const OOXML::Element* child : root->children()) {
        if (child->attribute("TargetMode") == std::optional<std::string_view>("External")) {
            continue;
        }
        const auto id = child->attribute("Id");
        const auto target = child->attribute("Target");
        const auto type = child->attribute("Type");
        if (!id || !target || !type) {
            continue;
        }
        std::string resolved;
        if (!target->empty() && target->front() == '/') {
            // Absolute targets lose their leading slashes and are otherwise kept as written.
            const auto keep = target->find_first_not_of('/');
            resolved = keep == std::string_view::npos ? "" : std::string(target->substr(keep));
        } else if (folder.empty()) {
            resolved = normalize(*target);
        } else {
            joined.assign(folder).append("/").append(*target);
            resolved = normalize(joined);
        }
        const auto lastSlash = type->rfind('/');
        std::string kind(lastSlash == std::string_view::npos ? *type : type->substr(lastSlash + 1));

        // A repeated id replaces the kind and target of its first entry.
        std::optional<std::size_t> earlier;
        if (indexing) {
            out.entries.push_back({std::string(*id), std::move(kind), std::move(resolved)});
            earlier = out.addTo(out.byId_, out.entries.size() - 1, /*byKind=*/false);
            if (earlier) {
                Rels::Entry& e = out.entries[*earlier];
                e.kind = std::move(out.entries.back().kind);
                e.target = std::move(out.entries.back().target);
                out.entries.pop_back();
            }
            continue;
        }
        for (std::size_t i = 0; i < out.entries.size() && !earlier; ++i) {
            if (out.entries[i].id == *id) {
                earlier = i;
            }
        }
        if (earlier) {
            Rels::Entry& e = out.entries[*earlier];
            e.kind = std::move(kind);
            e.target = std::move(resolved);
        } else {
            out.entries.push_back({std::string(*id), std::move(kind), std::move(resolved)});
        }
    }
    if (indexing) {
        // The first entry of each kind, after replacements have settled the kinds.
        out.byKind_.assign(out.byId_.size(), 0);
        for (std::size_t i = 0; i < out.entries.size(); ++i) {
            out.addTo(out.byKind_, i, /*byKind=*/true);
        }
        out.indexed_ = out.entries.size();
    } else {
        lastRelsPath_ = relsPath;
        lastRels_ = out;
    }
    return out;
}

namespace {

// Calls `piece` with each "/"-separated segment of the path, empty ones included, until it
// returns false; false when it did.
template <typename F>
bool eachSegment(std::string_view path, F&& piece) {
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t next = path.find('/', at);
        if (next == std::string_view::npos) {
            next = path.size();
        }
        if (!piece(path.substr(at, next - at))) {
            return false;
        }
        at = next + 1;
    }
    return true;
}

}  // namespace

std::string OOXMLPackage::normalize(std::string_view path) {
    // Most targets have nothing to resolve: no empty, "." or ".." segment.
    if (eachSegment(path, [](std::string_view piece) {
            return !piece.empty() && piece != "." && piece != "..";
        })) {
        return std::string(path);
    }
    std::vector<std::string_view> stack;
    eachSegment(path, [&](std::string_view piece) {
        if (piece.empty() || piece == ".") {
            return true;
        }
        if (piece == ".." && (stack.empty() || stack.back() == "..")) {
            stack.push_back(piece);
        } else if (piece == "..") {
            stack.pop_back();
        } else {
            stack.push_back(piece);
        }
        return true;
    });
    if (stack.empty()) {
        return ".";
    }
    std::string out;
    for (const std::string_view piece : stack) {
        if (!out.empty()) {
            out += '/';
        }
        out.append(piece);
    }
    return out;
}

}  // namespace dorediz::agent
