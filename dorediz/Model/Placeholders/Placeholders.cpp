#include "dorediz/Model/Placeholders/Placeholders.h"

#include <stdexcept>

namespace dorediz::model {

std::string PlaceholderBackgroundPictures::importPicture(const std::filesystem::path&,
                                                         const std::filesystem::path&) {
    throw std::runtime_error("Background pictures cannot be imported yet");
}

}  // namespace dorediz::model

namespace dorediz::model {

namespace {
struct RefusedHotKey final : GlobalHotKey {
    bool registered() const override { return false; }
};
}  // namespace

std::unique_ptr<GlobalHotKey> PlaceholderHotKeys::registerKey(const HotKeySpec&,
                                                              std::function<void()>) {
    return std::make_unique<RefusedHotKey>();
}

}  // namespace dorediz::model
