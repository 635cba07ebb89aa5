#pragma once

// Published values live beside the main thread they are delivered on, so that the libraries
// under the model can publish too.
#include "platform/runtime/Observable.h"

namespace dorediz::model {

using platform::DeliveryOptions;
using platform::Observable;
using platform::Subscription;

}  // namespace dorediz::model
