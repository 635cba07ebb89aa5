#include "dorediz/Settings/SettingsNote.h"

#include <QVBoxLayout>

#include "dorediz/Settings/SettingsText.h"
#include "dorediz/Views/TextBlock.h"

namespace dorediz::settings {

SettingsNote::SettingsNote(const QString& text, const QColor& tone, QWidget* parent)
    : QWidget(parent), tone_(tone), block_(settingsText(text, 12, tone)) {
    setObjectName("settingsNote");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(block_);
    setMaximumWidth(kSettingsTextWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QString SettingsNote::text() const {
    return textOf(block_);
}

}  // namespace dorediz::settings
