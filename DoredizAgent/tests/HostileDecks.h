#pragma once

#include <cstddef>
#include <string>

namespace dorediz::agent::testing {

// Small .pptx files shaped to make a careless reader slow or greedy, built in memory for
// the hostile-deck tests and benchmarks. Each names what it stresses.
namespace hostile {

// One slide whose single text run carries `count` distinct attributes; a second slide is
// plain ("Fine").
std::string manyAttributes(std::size_t count);
// A presentation listing `count` slides through `count` relationships; the first two exist
// ("One", "Two"), the others are missing.
std::string manySlideRelationships(std::size_t count);
// A presentation whose slide list names one small slide ("Again", with notes "Say it
// again.") `count` times, each through its own relationship.
std::string repeatedSlide(std::size_t count);
// One slide of `count` pictures, each through its own relationship.
std::string manyPictures(std::size_t count);
// A layout of `layoutShapes` placeholder shapes that match nothing, then one body
// placeholder at (100, 200, 300, 400) EMU; one slide of `placeholders` unplaced body
// placeholders, each with text. The deck is 1920 EMU wide, so EMU are pixels.
std::string unplacedPlaceholders(std::size_t placeholders, std::size_t layoutShapes);
// `layouts` layouts (and slides, one on each) whose trees hold `elements` empty elements;
// each slide says "Slide n".
std::string heavyLayouts(int layouts, std::size_t elements);
// `slides` slides whose shape trees hold `elements` empty elements each, then one plain
// slide ("Last").
std::string heavySlides(int slides, std::size_t elements);
// One slide whose notes nest `depth` body shapes inside each other around `runs` text runs
// ("x" each), and whose chart nests `depth` series inside each other around `points` points.
std::string nestedShapes(int depth, std::size_t runs, std::size_t points);
// Three slides ("One", "Two", "Three") whose second slide's member data has a hole punched
// into it (bytes overwritten in the middle of its compressed stream).
std::string punchedHole();

}  // namespace hostile
}  // namespace dorediz::agent::testing
