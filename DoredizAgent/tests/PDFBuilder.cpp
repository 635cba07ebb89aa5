#include "DoredizAgent/tests/PDFBuilder.h"

#include <fmt/format.h>

namespace dorediz::agent::testing {

std::string PDFBuilder::pdf(const std::vector<Page>& pages) {
    std::vector<std::string> objects;
    // 1: catalog, 2: pages, 3: font, then per page its page object and content stream.
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        kids += fmt::format("{} 0 R ", 4 + 2 * i);
    }
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Page& p = pages[i];
        objects.push_back(fmt::format(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Rotate {} /Resources << /Font "
            "<< /F1 3 0 R >> >> /Contents {} 0 R >>",
            p.width, p.height, p.rotate, 5 + 2 * i));
        // A red square at the unrotated page's top left corner, then the text.
        std::string content = fmt::format("1 0 0 rg 0 {} 60 60 re f\n", p.height - 60);
        if (!p.text.empty()) {
            content += fmt::format("0 0 0 rg BT /F1 24 Tf 72 {} Td ({}) Tj ET\n", p.height / 2,
                                   p.text);
        }
        objects.push_back(
            fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
    }
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (const std::size_t offset : offsets) {
        out += fmt::format("{:010} 00000 n \n", offset);
    }
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                       objects.size() + 1, xref);
    return out;
}

}  // namespace dorediz::agent::testing
