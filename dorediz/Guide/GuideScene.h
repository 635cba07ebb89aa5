#pragma once

// The guide's scene and ring are the model's, which the window maps compute; the card shows them.
#include "dorediz/Model/GuideScene.h"

namespace dorediz::guide {

using model::GuideRing;
using model::GuideScene;

}  // namespace dorediz::guide
