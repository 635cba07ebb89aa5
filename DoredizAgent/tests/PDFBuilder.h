#pragma once

#include <string>
#include <vector>

namespace dorediz::agent::testing {

// Writes small PDFs for tests: pages of a given size and rotation, each with a line of text
// in Helvetica and a coloured square at its top left corner (so a drawn page shows which way
// up it is).
struct PDFBuilder {
    struct Page {
        double width = 612;
        double height = 792;
        int rotate = 0;
        std::string text;  // ASCII; empty gives a page without a text layer
    };
    static std::string pdf(const std::vector<Page>& pages);
};

}  // namespace dorediz::agent::testing
