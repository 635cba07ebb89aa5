#include "DoredizAgent/Presentation/PDFDocument.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <atomic>
#include <cmath>

#include "platform/system/Log.h"

namespace dorediz::agent {

struct PDFDocument::Impl {
    std::vector<char> bytes;  // poppler reads from this buffer for the document's lifetime
    std::unique_ptr<poppler::document> document;

    std::unique_ptr<poppler::page> page(int index) const {
        if (index < 0 || index >= document->pages()) {
            return nullptr;
        }
        return std::unique_ptr<poppler::page>(document->create_page(index));
    }
};

namespace {

// Poppler's complaints about a damaged file go to the log (a hostile file can make
// thousands, so only the first few), never straight to standard error.
void logComplaint(const std::string& message, void*) {
    static const platform::Log log("com.revudizer.dorediz", "presentation");
    constexpr int logged = 20;
    static std::atomic<int> count{0};
    const int n = count.fetch_add(1, std::memory_order_relaxed);
    if (n < logged) {
        log.info("poppler: {}", message);
    } else if (n == logged) {
        log.info("poppler: further complaints are not logged");
    }
}

}  // namespace

std::optional<PDFDocument> PDFDocument::load(const std::string& bytes) {
    static const bool routed = [] {
        poppler::set_debug_error_function(&logComplaint, nullptr);
        return true;
    }();
    (void)routed;
    auto impl = std::make_unique<Impl>();
    impl->bytes.assign(bytes.begin(), bytes.end());
    if (impl->bytes.empty()) {
        return std::nullopt;
    }
    impl->document.reset(poppler::document::load_from_raw_data(
        impl->bytes.data(), static_cast<int>(impl->bytes.size())));
    if (!impl->document || impl->document->is_locked()) {
        return std::nullopt;
    }
    return PDFDocument(std::move(impl));
}

PDFDocument::PDFDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PDFDocument::PDFDocument(PDFDocument&&) noexcept = default;
PDFDocument& PDFDocument::operator=(PDFDocument&&) noexcept = default;
PDFDocument::~PDFDocument() = default;

int PDFDocument::pageCount() const {
    return impl_->document->pages();
}

PDFDocument::Size PDFDocument::pageSize(int index) const {
    const auto page = impl_->page(index);
    if (!page) {
        return {};
    }
    const poppler::rectf box = page->page_rect(poppler::media_box);
    return {box.width(), box.height()};
}

std::vector<PDFDocument::TextBox> PDFDocument::textBoxes(int index) const {
    std::vector<TextBox> out;
    const auto page = impl_->page(index);
    if (!page) {
        return out;
    }
    for (const poppler::text_box& box : page->text_list()) {
        const poppler::rectf r = box.bbox();
        const poppler::byte_array utf8 = box.text().to_utf8();
        out.push_back({std::string(utf8.begin(), utf8.end()), r.x(), r.y(), r.width(), r.height()});
    }
    return out;
}

std::string PDFDocument::text(int index) const {
    const auto page = impl_->page(index);
    if (!page) {
        return {};
    }
    const poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    return std::string(utf8.begin(), utf8.end());
}

std::optional<PDFDocument::Bitmap> PDFDocument::render(int index, double longSide) const {
    const auto page = impl_->page(index);
    if (!page || !std::isfinite(longSide) || longSide < 1) {
        return std::nullopt;
    }
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    const auto orientation = page->orientation();
    const bool sideways =
        orientation == poppler::page::landscape || orientation == poppler::page::seascape;
    const double width = sideways ? box.height() : box.width();
    const double height = sideways ? box.width() : box.height();
    if (!(width > 0) || !(height > 0)) {
        return std::nullopt;
    }
    const double scale = longSide / std::max(width, height);
    const double pixelWidth = std::round(width * scale);
    const double pixelHeight = std::round(height * scale);
    // A long side of at most a few thousand pixels is asked for; anything past this is a page
    // of absurd proportions, not a picture.
    constexpr double maxSide = 16384;
    if (pixelWidth < 1 || pixelHeight < 1 || pixelWidth > maxSide || pixelHeight > maxSide) {
        return std::nullopt;
    }
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing |
                              poppler::page_renderer::text_antialiasing |
                              poppler::page_renderer::text_hinting);
    renderer.set_paper_color(0xFFFFFFFF);
    renderer.set_image_format(poppler::image::format_argb32);
    // The page's own rotation is applied by the renderer; the slice is the whole page.
    const poppler::image image =
        renderer.render_page(page.get(), 72.0 * scale, 72.0 * scale, 0, 0,
                             static_cast<int>(pixelWidth), static_cast<int>(pixelHeight));
    if (!image.is_valid() || image.format() != poppler::image::format_argb32 ||
        image.width() < 1 || image.height() < 1) {
        return std::nullopt;
    }
    Bitmap out;
    out.width = image.width();
    out.height = image.height();
    out.rgb.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    const int stride = image.bytes_per_row();
    const char* data = image.const_data();
    for (std::int64_t y = 0; y < out.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(data + y * stride);
        std::uint8_t* to = out.rgb.data() + static_cast<std::size_t>(y * out.width * 3);
        for (std::int64_t x = 0; x < out.width; ++x) {
            // ARGB32 words in memory order B, G, R, A; premultiplied over opaque white paper.
            const std::uint8_t* px = row + x * 4;
            const unsigned alpha = px[3];
            for (int c = 0; c < 3; ++c) {
                to[x * 3 + c] = static_cast<std::uint8_t>(px[2 - c] + (255 - alpha));
            }
        }
    }
    return out;
}

}  // namespace dorediz::agent
