#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Presentation/PDFPageRender.h"

namespace dorediz::agent {

// Draws PDF pages and reads their texts. A PDF is outside input, so poppler never runs in this
// process: each call runs the helper "dorediz-pdf-page" with a memory limit and a time limit,
// and a helper that dies or runs out of time answers none. Blocking: call it from the
// blocking pool. Each call by path opens the file afresh, here, and the helper reads that open
// file (handed down as a descriptor), never the name again.
struct PDFPageRenderer {
    static constexpr std::chrono::milliseconds timeLimit{30'000};

    // Page numbers count from 1; the longer side of the picture is `longSide` pixels.
    static std::optional<PDFPageRender> render(const std::filesystem::path& file, std::int64_t page,
                                               double longSide,
                                               std::chrono::milliseconds limit = timeLimit);
    // One text per page in page order; pages without text give empty strings.
    static std::optional<std::vector<std::string>> texts(
        const std::filesystem::path& file, std::chrono::milliseconds limit = timeLimit);
    // The same for a file open for reading (the caller keeps it).
    static std::optional<PDFPageRender> render(int file, std::int64_t page, double longSide,
                                               std::chrono::milliseconds limit = timeLimit);
    static std::optional<std::vector<std::string>> texts(int file,
                                                         std::chrono::milliseconds limit = timeLimit);

    // DOREDIZ_PDF_HELPER, else "dorediz-pdf-page" beside this program.
    static std::filesystem::path helper();
};

}  // namespace dorediz::agent
