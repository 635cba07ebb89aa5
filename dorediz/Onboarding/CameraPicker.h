#pragma once

#include <string>
#include <vector>

#include "dorediz/Model/AppModel.h"

namespace dorediz::onboarding {

// The setup checklist's camera picker: which physical camera Dorediz Camera shows. The
// selection is a camera id, the empty text when no camera is selected.
struct CameraPicker {
    struct Entry {
        std::string id;    // the tag a choice writes
        std::string name;  // the text shown
        bool operator==(const Entry&) const = default;
    };

    static std::string selection(const model::AppModel& app);
    // The empty text chooses no camera; the model ignores a choice equal to the stored one.
    static void choose(model::AppModel& app, const std::string& id);
    static std::vector<Entry> entries(const model::AppModel& app);
};

}  // namespace dorediz::onboarding
