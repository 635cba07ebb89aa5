#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorediz::agent {

// Finds the links a reader sees in free text, in order of appearance, each as a URL:
//   - anything written with a scheme ("https://…", "ftp://…"), as written;
//   - a host starting "www.", with "http://" put in front;
//   - a bare domain whose last label is a top-level domain of the public suffix list
//     ("example.com/pricing", "bücher.de"), with "http://" put in front; "notes.txt" and
//     "3.14" are not links;
//   - an e-mail address, as a "mailto:" URL (so that its domain is never taken for a web
//     link).
// A link ends at white space, quotation marks or angle brackets; trailing punctuation
// (".", ",", ")" without its "(" and the like) is not part of it. Linear in the text's size.
struct LinkFinder {
    static std::vector<std::string> find(std::string_view text);
};

}  // namespace dorediz::agent
