#pragma once

// Standard Base64 ("=" padding, no line breaks) for agent code: the one implementation in
// platform/system. Decoding is strict: a line break, a character outside the alphabet or wrong
// padding makes it fail, as the cue library's file transfers and data addresses need.
#include "platform/system/Base64.h"

namespace dorediz::text {

using platform::decodeBase64;
using platform::encodeBase64;

}  // namespace dorediz::text
