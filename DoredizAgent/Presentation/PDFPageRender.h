#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace dorediz::agent {

// What a page renderer answers: a PNG picture of one page, or that the document has no page
// of that number (with its real page count). A renderer that cannot draw at all answers none.
struct PDFPageRender {
    struct Page {
        std::string png;
        std::int64_t width = 0;
        std::int64_t height = 0;
        friend bool operator==(const Page&, const Page&) = default;
    };
    struct OutOfRange {
        std::int64_t pageCount = 0;
        friend bool operator==(const OutOfRange&, const OutOfRange&) = default;
    };

    std::variant<Page, OutOfRange> value;

    static PDFPageRender page(std::string png, std::int64_t width, std::int64_t height) {
        return {Page{std::move(png), width, height}};
    }
    static PDFPageRender outOfRange(std::int64_t pageCount) { return {OutOfRange{pageCount}}; }
    const Page* picture() const { return std::get_if<Page>(&value); }
    const OutOfRange* missing() const { return std::get_if<OutOfRange>(&value); }
    friend bool operator==(const PDFPageRender&, const PDFPageRender&) = default;
};

}  // namespace dorediz::agent
