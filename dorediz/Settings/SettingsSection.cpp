/*
 * Builds a titled card with an optional footer in one column and lets callers append widgets to
 * the card. The contrast setting is read once, at construction, and picks the muted and hairline
 * colours for the life of the section. Added widgets go into the card's own inner layout, so the
 * title and footer stay outside the painted frame.
 */
#include "dorediz/Settings/SettingsSection.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Settings/SettingsText.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/TextBlock.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::settings {
namespace {

// Paints only the background and outline; Qt paints a parent before its children, so the card's
// content lands on top.
class Card final : public QWidget {
  public:
    explicit Card(QColor hairline) : hairline_(hairline) { setObjectName("settingsCard"); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side keeps the whole 1-px outline inside the widget: at a width
        // of 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
        const QPainterPath shape =
            views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), SettingsSection::cardRadius);
        painter.fillPath(shape, views::Theme::bar());
        painter.setPen(QPen(hairline_, 1));
        painter.drawPath(shape);
    }

  private:
    QColor hairline_;
};

}  // namespace

SettingsSection::SettingsSection(const QString& title, const std::optional<QString>& footer, QWidget* parent)
    : QWidget(parent), increaseContrast_(SettingsColors::increaseContrast()) {
    setObjectName("settingsSection");
    const QColor muted = SettingsColors::muted(increaseContrast_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, bottom);
    column->setSpacing(spacing);

    title_ = settingsLabel(title, views::Fonts::system(12, QFont::DemiBold), muted);
    title_->setContentsMargins(4, 0, 4, 0);
    column->addWidget(title_);

    card_ = new Card(SettingsColors::hairline(increaseContrast_));
    content_ = new QVBoxLayout(card_);
    content_->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    content_->setSpacing(cardSpacing);
    column->addWidget(card_);

    if (footer) {
        footer_ = settingsText(*footer, 12, muted);
        footer_->setContentsMargins(4, 0, 4, 0);
        // Replaces the limit set by settingsText: 688 less the two side margins of 4 leaves 680
        // for the text.
        footer_->setMaximumWidth(kSettingsTextWidth + 8);
        column->addWidget(footer_);
    }
    // Preferred, not Maximum: a view whose height follows its width (the camera box) gets the
    // height for the width it is shown at, not the one for its default width.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SettingsSection::add(QWidget* content) {
    // The layout makes the card the widget's parent, so the card owns it from here on.
    content_->addWidget(content);
}

QString SettingsSection::title() const {
    return title_->text();
}

}  // namespace dorediz::settings
