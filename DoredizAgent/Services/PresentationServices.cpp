/*
 * Fills four of the service closures with the PDF and slide renderers. renderPDFPage and pdfText
 * do their work on the calling thread, while renderOriginal and renderSlide return tasks that the
 * caller awaits.
 */
#include "DoredizAgent/Services/PresentationServices.h"

#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Presentation/PDFPageRenderer.h"
#include "DoredizAgent/Presentation/PPTXSlideRenderer.h"
#include "platform/runtime/BlockingPool.h"

namespace dorediz::agent {

namespace {

constexpr double readingSide = 1920;
// Passed to the same renderer as readingSide, so a stored original comes out smaller than a page
// drawn for reading.
constexpr double originalSide = 1280;

std::optional<PDFPageRender> drawOriginal(const std::filesystem::path& file, std::int64_t page) {
    return PDFPageRenderer::render(file, page, originalSide);
}

platform::Task<std::optional<PDFPageRender>> pdfOriginal(std::filesystem::path file,
                                                          std::int64_t page) {
    // The lambda captures file and page by value, because the job may run after this function has
    // returned.
    return platform::BlockingPool::shared().run([file, page] { return drawOriginal(file, page); });
}

platform::Task<std::optional<PDFPageRender>> slide(std::filesystem::path file, std::int64_t page) {
    return PPTXSlideRenderer::shared().renderAsync(std::move(file), page);
}

}  // namespace

void lendPresentationRenderers(ToolServices& services) {
    services.renderPDFPage = [](std::filesystem::path file, std::int64_t page) {
        return PDFPageRenderer::render(file, page, readingSide);
    };
    // Slides are drawn from the file itself; stored originals belong to the Drive import.
    services.renderSlide = &slide;
    services.pdfText = [](std::filesystem::path file) { return PDFPageRenderer::texts(file); };
    services.renderOriginal = [](std::filesystem::path file, std::int64_t page) {
        // The file's name alone decides: a PDF is drawn on the blocking pool, and anything else
        // goes to the slide renderer.
        if (FileEntry::Kind(file.filename().string()).kind() == FileEntry::Kind::Case::pdf) {
            return pdfOriginal(std::move(file), page);
        }
        return slide(std::move(file), page);
    };
}

}  // namespace dorediz::agent
