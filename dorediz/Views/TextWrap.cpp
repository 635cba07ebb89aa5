/*
 * Counts characters since the last space and stops at the first run that is too long, so ordinary
 * text costs one pass.
 */
#include "dorediz/Views/TextWrap.h"

namespace dorediz::views {

bool hasOverlongRun(const QString& text) {
    qsizetype run = 0;
    for (const QChar c : text) {
        // A run of exactly 500 still wraps at words; the 501st character switches the mode.
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongestWord) {
            return true;
        }
    }
    return false;
}

QTextOption::WrapMode wrapModeFor(const QString& text) {
    return hasOverlongRun(text) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

}  // namespace dorediz::views
