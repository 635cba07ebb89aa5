#pragma once

#include <filesystem>
#include <string>

#include "DoredizCore/Imaging/PixelBuffer.h"

namespace dorediz::core {

// PNG files to and from premultiplied BGRA buffers (any PNG colour type in, RGBA out).
// Pictures larger than PixelBuffer::maxDimension on a side are refused before any pixel
// memory is allocated. Errors give none / false with a message in `error`.
PixelBufferRef readPng(const std::filesystem::path& path, std::string* error = nullptr);
bool writePng(const std::filesystem::path& path, const PixelBuffer& buffer,
              std::string* error = nullptr);

}  // namespace dorediz::core
