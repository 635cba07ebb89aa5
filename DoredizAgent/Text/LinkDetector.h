#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorediz::text {

// Finds web links in free text: "http://" and "https://" addresses, "www." addresses and
// addresses that begin with one of the given host names followed by "/". Each result carries
// a scheme ("http://" is put before those written without one). Trailing punctuation and an
// unbalanced closing bracket are not part of a link. Linear in the text.
class LinkDetector {
  public:
    explicit LinkDetector(std::vector<std::string> bareHosts = {});

    std::vector<std::string> links(std::string_view text) const;

  private:
    std::vector<std::string> bareHosts_;
};

}  // namespace dorediz::text
