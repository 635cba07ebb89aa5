/*
 * Lays out a settings row so that the first line of the label and the text of the trailing control
 * share a baseline. The constructor measures each baseline from its own widget's top and pads the
 * side where that distance is smaller. The two baseline getters then report where the baselines
 * ended up, using the same measure on the placed widgets.
 */
#include "dorediz/Settings/SettingsRow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Settings/SettingsSwitch.h"
#include "dorediz/Settings/SettingsText.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/TextBlock.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::settings {

int controlBaseline(const QWidget& control, const QFont& labelFont) {
    const int height = control.sizeHint().height();
    // The switch is ruled out by its own type, so it takes the capitals' branch below even where
    // it counts as a button.
    const bool hasText = (qobject_cast<const QAbstractButton*>(&control) &&
                          !qobject_cast<const SettingsSwitch*>(&control)) ||
                         qobject_cast<const QComboBox*>(&control);
    if (hasText) {
        const QFontMetrics metrics(control.font());
        // With a height of 24 and a font 16 high with ascent 12, this gives (24 - 16) / 2 + 12 =
        // 16.
        return (height - metrics.height()) / 2 + metrics.ascent();
    }
    const QFontMetrics metrics(labelFont);
    // Centres the capitals on the control: a height of 18 and capitals 10 high give 9 + 5 = 14.
    return height / 2 + metrics.capHeight() / 2;
}

SettingsRow::SettingsRow(const QString& label, const std::optional<QString>& detail, QWidget* trailing,
                         QWidget* parent)
    : QWidget(parent), trailing_(trailing) {
    setObjectName("settingsRow");
    const bool contrast = SettingsColors::increaseContrast();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);

    auto* text = new QWidget;
    auto* column = new QVBoxLayout(text);
    column->setSpacing(4);
    label_ = settingsLabel(label, views::Fonts::system(13), views::Theme::ink());
    column->addWidget(label_);
    if (detail) {
        detail_ = settingsText(*detail, 12, SettingsColors::muted(contrast));
        column->addWidget(detail_);
    }
    text->setMaximumWidth(kSettingsTextWidth);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    // Both sides start at the top; the one whose baseline lies higher moves down.
    const int labelAscent = QFontMetrics(label_->font()).ascent();
    // Without a control both values are equal and neither side moves. The margins come from the
    // fonts and size hints of this moment; a later font change does not adjust them.
    const int controlAscent = trailing ? controlBaseline(*trailing, label_->font()) : labelAscent;
    // With a label ascent of 12 and a control baseline of 16, the text moves down 4 and the
    // control's holder 0; at most one of the two margins is above zero.
    column->setContentsMargins(0, std::max(0, controlAscent - labelAscent), 0, 0);
    row->addWidget(text, 1, Qt::AlignTop);
    row->addSpacerItem(new QSpacerItem(minimumGap, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (trailing) {
        auto* holder = new QWidget;
        auto* place = new QVBoxLayout(holder);
        place->setContentsMargins(0, std::max(0, labelAscent - controlAscent), 0, 0);
        place->addWidget(trailing);
        // Takes the spare height, so the control stays at the top of its holder.
        place->addStretch(1);
        row->addWidget(holder, 0, Qt::AlignTop);
    }
}

// Reads the current geometry, so the result means something only after the layout has run.
int SettingsRow::labelBaseline() const {
    return label_->mapTo(this, QPoint(0, 0)).y() + QFontMetrics(label_->font()).ascent();
}

int SettingsRow::trailingBaseline() const {
    if (!trailing_) {
        return labelBaseline();
    }
    return trailing_->mapTo(this, QPoint(0, 0)).y() + controlBaseline(*trailing_, label_->font());
}

}  // namespace dorediz::settings
