#include "dorediz/Guide/ReopenHint.h"

namespace dorediz::guide {

std::string ReopenHint::line() const {
    const std::string tail = restartPage ? "Type " + *restartPage + " in its address bar; your tabs come back."
                                         : std::string("Quit it (Ctrl+Q) and open it again.");
    return "Not in the list? " + app + " was open before Dorediz Camera arrived. " + tail;
}

}  // namespace dorediz::guide
