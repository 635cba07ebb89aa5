#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorediz::agent {

// A PDF file's pages and texts (poppler underneath). Positions are PDF points with the origin
// at the page's top-left corner. One value per thread: poppler documents are not shared.
class PDFDocument {
  public:
    struct Size {
        double width = 0;
        double height = 0;
    };
    struct TextBox {
        std::string text;  // one word or run as the PDF draws it, UTF-8
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
    };

    // None when the bytes are not a PDF poppler can open, or it is locked with a password.
    static std::optional<PDFDocument> load(const std::string& bytes);

    PDFDocument(PDFDocument&&) noexcept;
    PDFDocument& operator=(PDFDocument&&) noexcept;
    ~PDFDocument();

    int pageCount() const;
    // Page sizes and texts of pages outside 0..pageCount-1 are empty.
    Size pageSize(int index) const;
    std::vector<TextBox> textBoxes(int index) const;
    // The page's text in reading order, lines separated by line breaks.
    std::string text(int index) const;

    // A page drawn upright (its rotation applied) on white, its longer side `longSide` pixels.
    struct Bitmap {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::vector<std::uint8_t> rgb;  // rows of width * 3 bytes, top first
    };
    // None when the page does not exist, has an empty crop box or cannot be drawn.
    std::optional<Bitmap> render(int index, double longSide) const;

  private:
    struct Impl;
    explicit PDFDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace dorediz::agent
