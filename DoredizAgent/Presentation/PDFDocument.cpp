#include "DoredizAgent/Presentation/PDFDocument.h"

#include <poppler-document.h>
#include <poppler-page.h>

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

std::optional<PDFDocument> PDFDocument::load(const std::string& bytes) {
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

}  // namespace dorediz::agent
