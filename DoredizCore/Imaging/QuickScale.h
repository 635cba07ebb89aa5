#pragma once

#include "DoredizCore/Imaging/PixelBuffer.h"

namespace dorediz::core {

// The whole of `source` into the whole of `destination` (BGRA, premultiplied or opaque):
// averaged over boxes of pixels when shrinking to half or less, bilinear otherwise, on the
// calling thread with the processor's vector rows. Several times cheaper than a Resampler
// pass, and as good as a picture shown once and dropped needs. False when either is empty.
bool quickScale(const PixelBuffer& source, PixelBuffer& destination);

}  // namespace dorediz::core
