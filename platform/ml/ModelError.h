#pragma once

#include <stdexcept>
#include <string>

namespace dorediz::ml {

// A model file that cannot be read or run: damaged, hostile, or using something this runtime
// does not support. The message says what and where.
class ModelError : public std::runtime_error {
  public:
    explicit ModelError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace dorediz::ml
