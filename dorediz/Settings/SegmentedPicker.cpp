#include "dorediz/Settings/SegmentedPicker.h"

#include <QHBoxLayout>

#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::settings {

SegmentedPicker::SegmentedPicker(const QStringList& titles, const QString& accessibleName, QWidget* parent)
    : QWidget(parent) {
    setAccessibleName(accessibleName);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const bool contrast = SettingsColors::increaseContrast();
    for (int i = 0; i < titles.size(); ++i) {
        auto* segment = new QPushButton(titles[i]);
        segment->setFont(views::Fonts::system(12));
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        segment->setCursor(Qt::PointingHandCursor);
        segment->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        const QString corners = i == 0                    ? "border-top-left-radius: 6px; border-bottom-left-radius: 6px;"
                                : i == titles.size() - 1 ? "border-top-right-radius: 6px; border-bottom-right-radius: 6px;"
                                                         : "";
        segment->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: 1px solid %3; %4"
                                       " padding: 3px 12px; }"
                                       "QPushButton:checked { background: %5; }")
                                   .arg(SettingsColors::css(views::Theme::raised()), SettingsColors::css(views::Theme::ink()),
                                        SettingsColors::css(SettingsColors::hairline(contrast)), corners,
                                        SettingsColors::css(views::Theme::well())));
        // The owner decides what is selected: a click only reports.
        connect(segment, &QPushButton::clicked, this, [this, i] {
            setSelected(selected_);
            Q_EMIT picked(i);
        });
        row->addWidget(segment);
        segments_.push_back(segment);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SegmentedPicker::setSelected(std::optional<int> index) {
    selected_ = index;
    for (int i = 0; i < count(); ++i) {
        segment(i)->setChecked(index == i);
    }
}

}  // namespace dorediz::settings
