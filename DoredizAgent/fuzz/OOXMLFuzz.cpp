// libFuzzer target: any bytes as one XML part, then every query over the tree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "DoredizAgent/Presentation/OOXML.h"

namespace OOXML = dorediz::agent::OOXML;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto root = OOXML::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        std::size_t depth = 0;
        for (const OOXML::Element* e = root.get(); e;
             e = e->children().empty() ? nullptr : e->children()[0]) {
            if (++depth > OOXML::maxDepth) {
                __builtin_trap();
            }
        }
        const auto every = root->all();
        for (const OOXML::Element* e : every) {
            const OOXML::QName q{e->ns(), e->name()};
            if (root->first(q) == nullptr || root->all(q).empty()) {
                __builtin_trap();
            }
            (void)e->child(q);
            (void)e->children(q);
            (void)e->path({q, q});
            for (const auto& [key, value] : e->attributes()) {
                // Keys are unique, so a lookup finds the same value.
                if (e->attribute(key) != std::string_view(value)) {
                    __builtin_trap();
                }
            }
            (void)e->attribute(OOXML::ns::relationships, "id");
        }
    } catch (const OOXML::ParseError&) {
    }

    // The node budget: a document that parses with plenty of nodes costs some count c; it
    // must parse again with exactly c and fail with c - 1, whether the count ahead of the
    // parse or the parse itself decides.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::int64_t plenty = std::int64_t{1} << 40;
    try {
        (void)OOXML::parse(bytes, plenty);
    } catch (const OOXML::ParseError&) {
        return 0;
    }
    const std::int64_t cost = (std::int64_t{1} << 40) - plenty;
    std::int64_t exact = cost;
    try {
        (void)OOXML::parse(bytes, exact);
    } catch (const OOXML::ParseError&) {
        __builtin_trap();
    }
    if (exact != 0) {
        __builtin_trap();
    }
    std::int64_t short1 = cost - 1;
    try {
        (void)OOXML::parse(bytes, short1);
        __builtin_trap();
    } catch (const OOXML::NodeBudgetError&) {
    }
    return 0;
}
