#pragma once

#include <set>
#include <string>
#include <string_view>

namespace dorediz::agent::testing {

// The .pptx bytes with the parts of the given slides ("ppt/slides/slideN.xml") replaced by
// bytes that are no XML, every other member as it was: a deck the readers cannot read whole.
std::string withDamagedSlides(std::string_view pptx, const std::set<int>& slides);

}  // namespace dorediz::agent::testing
