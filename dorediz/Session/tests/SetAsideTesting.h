#pragma once

// Stands in for the overlay renderer setting cues aside: it records them by the print their
// cards carry in the page folder's card list.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::session::testing {

inline void setAsideByRenderer(const std::filesystem::path& page, const std::vector<std::string>& ids) {
    const nlohmann::json list =
        nlohmann::json::parse(agent::Workspace::readDocument(page / "cues.json").value_or("{}"), nullptr, false);
    nlohmann::json aside = nlohmann::json::array();
    if (list.is_object() && list.contains("cues")) {
        for (const auto& card : list["cues"]) {
            for (const std::string& id : ids) {
                if (card.value("id", "") == id) {
                    aside.push_back({{"id", id}, {"print", card.value("print", "")}});
                }
            }
        }
    }
    agent::Workspace::writeDocument(page / "cues-aside.json", nlohmann::json{{"cues", aside}}.dump());
}

}  // namespace dorediz::session::testing
