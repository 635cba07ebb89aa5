/*
 * Turns the pages of a source into pictures with a pool of threads. The workers take page indexes
 * from one atomic counter until it passes the last page, so a slow page does not hold up the
 * others, and a mutex guards the map they share. A page that could not be drawn leaves no entry,
 * which the skeleton and the outline later read as not drawn.
 */
#include <atomic>
#include <mutex>
#include <thread>

#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Presentation/PDFPageRenderer.h"
#include "DoredizAgent/Presentation/PPTXSlideRenderer.h"

namespace dorediz::agent {

DeckImport::Pictures DeckImport::draw(const Source& source, const std::filesystem::path& file,
                                      std::size_t threads) {
    Pictures pictures;
    // Turning away an empty source here also keeps the upper bound given to clamp from being less
    // than 1.
    if (source.pages.empty() || source.pages.size() > Deck::maxSlides) {
        return pictures;
    }
    std::mutex lock;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < source.pages.size();) {
            const Page& page = source.pages[i];
            const auto drawn = source.isPDF()
                                   ? PDFPageRenderer::render(file, page.number, 1280)
                                   : PPTXSlideRenderer::shared().render(file, page.number);
            std::optional<Picture> picture;
            if (drawn && drawn->picture()) {
                picture = DeckImport::picture(*drawn->picture());
            } else if (!source.isPDF()) {
                picture = standIn(page, file);
            }
            if (picture) {
                std::lock_guard guard(lock);
                pictures.emplace(page.number, std::move(*picture));
            }
        }
    };
    std::vector<std::thread> workers;
    const std::size_t count = std::clamp<std::size_t>(threads, 1, source.pages.size());
    for (std::size_t t = 0; t < count; ++t) workers.emplace_back(work);
    for (std::thread& w : workers) w.join();
    return pictures;
}

}  // namespace dorediz::agent
