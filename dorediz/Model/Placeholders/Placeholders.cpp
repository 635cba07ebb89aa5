#include "dorediz/Model/Placeholders/Placeholders.h"

#include <stdexcept>

namespace dorediz::model {

std::string PlaceholderBackgroundPictures::importPicture(const std::filesystem::path&,
                                                         const std::filesystem::path&) {
    throw std::runtime_error("Background pictures cannot be imported yet");
}

}  // namespace dorediz::model
