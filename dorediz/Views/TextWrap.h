#pragma once

#include <QString>
#include <QTextOption>

namespace dorediz::views {

// Qt's word-boundary wrapping measures an unbroken run to its end again for every line it
// breaks, so one run of a million characters (a model's answer or a pasted blob can hold one)
// takes minutes to lay out. No word is this long: text holding such a run wraps anywhere,
// which is linear; other text breaks between words where it can.
inline constexpr qsizetype kLongestWord = 500;

bool hasOverlongRun(const QString& text);
QTextOption::WrapMode wrapModeFor(const QString& text);

}  // namespace dorediz::views
