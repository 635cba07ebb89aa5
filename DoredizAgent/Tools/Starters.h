#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorediz::agent {

// One ready-made request an empty conversation offers.
struct Starter {
    std::string id;  // also its identity: starters with the same id are equal
    std::string name;
    std::string pill;
    std::string description;
    std::string prompt;
    bool live = false;  // asks for a cue that follows the call while listening is on
    std::optional<std::pair<std::string, std::string>> attachment;  // a text file: name, text
    std::string example;  // HTML of the card's preview cue

    friend bool operator==(const Starter& a, const Starter& b) { return a.id == b.id; }
};

// The fixed starter data of the agent library.
struct Starters {
    static const std::vector<Starter>& all();
    static std::optional<Starter> starter(std::string_view id);

    static constexpr std::string_view sampleCSV = "sample-metrics.csv";
    static const std::string& sampleData();
    static constexpr std::string_view lookSampleID = "look";
    // The name tag for a sample person, scoped to "#cue-look".
    static const std::string& lookSample();
    static std::string thumbnailName(std::string_view id, std::string_view preset);
};

}  // namespace dorediz::agent
