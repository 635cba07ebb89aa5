// libFuzzer target: keyword picking over arbitrary text and HTML.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DoredizCore/Listening/MuseKeywords.h"

using dorediz::core::MuseKeywords;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = MuseKeywords::plainText(input);
    if (text.size() > input.size())
        __builtin_trap();  // every step only shrinks the page
    const auto words = MuseKeywords::pick({input, text});
    if (words.size() > MuseKeywords::maxCount)
        __builtin_trap();
    for (const auto& w : words) {
        if (w.empty())
            __builtin_trap();
    }
    return 0;
}
