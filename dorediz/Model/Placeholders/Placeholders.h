#pragma once

// The shape of a do-nothing part for a service whose subsystem is not built: it answers
// "nothing there" and names, through placeholderFor(), the subsystem that replaces it. Every
// service of the model is built now; the tests still make such parts.

#include "dorediz/Model/Services.h"
#include "platform/system/Defaults.h"

namespace dorediz::model {

template <int Subsystem, typename Service>
class PlaceholderOf : public Service {
  public:
    std::optional<int> placeholderFor() const override { return Subsystem; }
};

}  // namespace dorediz::model
