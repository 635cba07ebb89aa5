#pragma once

class QWindow;

namespace dorediz::surfaces {

// X11 sends VisibilityNotify (whether others cover a window wholly) only to windows that ask
// for it, and only while no compositing manager runs. Adds the request to the event mask Qt
// gave `window`'s X window; false when there is none yet or the app is not on X11.
bool requestVisibilityNotify(QWindow* window);

}  // namespace dorediz::surfaces
