#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;

namespace dorediz::views {
class TextBlock;
}

namespace dorediz::settings {

// Wrapped texts of the settings never grow wider than this.
inline constexpr int kSettingsTextWidth = 680;

// Plain text (never markup) that wraps onto as many lines as it needs, at most 680 wide; a
// word longer than the line breaks anywhere.
views::TextBlock* settingsText(const QString& text, int pixelSize, const QColor& colour);
// One line of plain text.
QLabel* settingsLabel(const QString& text, const QFont& font, const QColor& colour);
// The text of a wrapped block.
QString textOf(const views::TextBlock* block);

}  // namespace dorediz::settings
