/*
 * Makes the text widgets that the settings views share. Both makers create their widget without a
 * parent, so the caller has to put it in a layout or own it some other way.
 */
#include "dorediz/Settings/SettingsText.h"

#include <QLabel>

#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/TextBlock.h"

namespace dorediz::settings {

views::TextBlock* settingsText(const QString& text, int pixelSize, const QColor& colour) {
    views::StyledText styled;
    styled.text = text;
    auto* block = new views::TextBlock(std::move(styled), views::Fonts::system(pixelSize), colour,
                                       /*lineSpacing=*/2);
    block->setMaximumWidth(kSettingsTextWidth);
    block->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Selectable with the mouse, but never the keyboard's stop (nor a caret in the page).
    block->setFocusPolicy(Qt::NoFocus);
    return block;
}

QLabel* settingsLabel(const QString& text, const QFont& font, const QColor& colour) {
    auto* label = new QLabel(text);
    // By default QLabel guesses whether a text is markup, and a label such as "<b>x</b>" would
    // lose its tags.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QString textOf(const views::TextBlock* block) {
    // A null block, such as the detail of a row that has none, reads as an empty string.
    return block ? block->text() : QString();
}

}  // namespace dorediz::settings
