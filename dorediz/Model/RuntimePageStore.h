#pragma once

#include <filesystem>
#include <utility>

#include "dorediz/Model/Services.h"
#include "dorediz/OverlayPage/OverlayPageStore.h"

namespace dorediz::model {

// The model's page store: the overlay page folder and the install of its page script.
class RuntimePageStore final : public OverlayPageStore {
  public:
    explicit RuntimePageStore(std::filesystem::path folder) : store_{std::move(folder)} {}
    std::filesystem::path folder() const override { return store_.directoryURL; }
    void installRuntime() override { store_.installRuntime(); }

  private:
    overlay::OverlayPageStore store_;
};

}  // namespace dorediz::model
