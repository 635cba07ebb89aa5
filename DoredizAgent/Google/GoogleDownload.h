#pragma once

#include <string>
#include <vector>

#include "DoredizAgent/Google/GoogleFile.h"

namespace dorediz::agent {

// A Drive file's content under the name it is to be stored as.
struct GoogleDownload {
    // A picture lifted out of a Google Doc.
    struct Picture {
        std::string name;  // with its extension
        std::string data;  // the picture file's bytes

        friend bool operator==(const Picture&, const Picture&) = default;
    };

    std::string name;
    std::string data;
    std::vector<Picture> pictures;  // empty except for a Google Doc
    GoogleFile::Kind kind = GoogleFile::Kind::other;

    friend bool operator==(const GoogleDownload&, const GoogleDownload&) = default;
};

}  // namespace dorediz::agent
