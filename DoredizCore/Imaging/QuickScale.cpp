#include "DoredizCore/Imaging/QuickScale.h"

#include <libyuv/scale_argb.h>

namespace dorediz::core {

bool quickScale(const PixelBuffer& source, PixelBuffer& destination) {
    if (source.width() < 1 || source.height() < 1 || destination.width() < 1 || destination.height() < 1) {
        return false;
    }
    // libyuv's ARGB is B, G, R, A in memory, as BGRA is; its filters are linear, so
    // premultiplied pixels stay premultiplied.
    return libyuv::ARGBScale(source.data(), static_cast<int>(source.bytesPerRow()), source.width(), source.height(),
                             destination.data(), static_cast<int>(destination.bytesPerRow()), destination.width(),
                             destination.height(), libyuv::kFilterBox) == 0;
}

}  // namespace dorediz::core
