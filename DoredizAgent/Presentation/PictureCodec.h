#pragma once

// Pictures from outside (slide pictures, pasted pictures) read with the image plugins in
// bounded memory: the size is read from the header first, and a picture that declares more
// pixels than the limit is refused before anything is allocated for it.

#include <QImage>
#include <QSize>

#include <optional>
#include <string>
#include <string_view>

#include "DoredizAgent/Presentation/PictureProbe.h"

namespace dorediz::agent {

struct PictureCodec {
    static constexpr long long maxPixels = PictureProbe::maxPixels;
    // What one decode may allocate (Qt's own guard, in MiB), behind the pixel check.
    static constexpr int allocationLimitMB = 128;

    // The pixel size at image 0 from the header; none unless both sides are above 0.
    static std::optional<QSize> size(std::string_view data);
    // The whole picture at image 0 with its orientation applied; none for bytes that are no
    // picture, a PNG that is not whole, or a picture over maxPixels.
    static std::optional<QImage> decode(std::string_view data);
    // The image as PNG bytes; none when it cannot be encoded.
    static std::optional<std::string> png(const QImage& image);
};

}  // namespace dorediz::agent
