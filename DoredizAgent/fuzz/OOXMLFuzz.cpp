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
    return 0;
}
