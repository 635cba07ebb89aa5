#pragma once

// Do-nothing parts for services whose subsystems are not built yet. Each answers "nothing
// there" and names, through placeholderFor(), the subsystem that replaces it.

#include "dorediz/Model/Services.h"
#include "platform/system/Defaults.h"

namespace dorediz::model {

template <int Subsystem, typename Service>
class PlaceholderOf : public Service {
  public:
    std::optional<int> placeholderFor() const override { return Subsystem; }
};

// Importing needs the camera pane's picture reader: refused until it lands.
class PlaceholderBackgroundPictures final : public PlaceholderOf<22, BackgroundPictures> {
  public:
    std::string importPicture(const std::filesystem::path&, const std::filesystem::path&) override;
};

}  // namespace dorediz::model
