#include "dorediz/Onboarding/Views/LaunchScreens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "dorediz/Onboarding/Views/AppIcon.h"
#include "dorediz/Onboarding/Views/Spinner.h"
#include "dorediz/Onboarding/Views/FirstRunState.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::onboarding {

using views::Fonts;
using views::Theme;

namespace {

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* out = new QLabel(text, parent);
    out->setFont(font);
    out->setWordWrap(true);
    out->setTextFormat(Qt::PlainText);
    QPalette palette = out->palette();
    palette.setColor(QPalette::WindowText, colour);
    out->setPalette(palette);
    return out;
}

}  // namespace

SplashView::SplashView(QWidget* parent) : QWidget(parent) {
    setObjectName("splash");
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch(1);
    layout->addWidget(new AppIcon(72, this), 0, Qt::AlignHCenter);
    auto* spinner = new Spinner(this);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

InstallScreen::InstallScreen(upkeep::InstallLocation location, std::function<void()> reveal, QWidget* parent)
    : QWidget(parent) {
    setObjectName("installScreen");
    if (!reveal) {
        reveal = [] { upkeep::InstallPlace::reveal(upkeep::InstallPlace::revealTarget()); };
    }
    const InstallTexts texts = installTexts(location);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(padding, padding, padding, padding);
    auto* column = new QWidget(this);
    column->setObjectName("installColumn");
    column->setMaximumWidth(maximumWidth);
    outer->addStretch(1);
    outer->addWidget(column, 100, Qt::AlignVCenter);
    outer->addStretch(1);

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(new AppIcon(64, column), 0, Qt::AlignLeft);
    QLabel* title = label(texts.title, Fonts::system(20, QFont::DemiBold), Theme::ink(), column);
    title->setObjectName("installTitle");
    layout->addWidget(title);
    layout->addWidget(label(InstallTexts::line, Fonts::system(13), Theme::shade(Theme::Shade::softGrey), column));
    auto* steps = new QVBoxLayout;
    steps->setSpacing(12);
    for (int i = 0; i < 3; ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        QLabel* number = label(QString::number(i + 1), Fonts::monospaced(13, QFont::DemiBold), Theme::brand(), column);
        number->setWordWrap(false);
        row->addWidget(number, 0, Qt::AlignTop);
        QLabel* step = label(texts.steps[i], Fonts::system(13), Theme::ink(), column);
        step->setObjectName(QString("installStep%1").arg(i + 1));
        row->addWidget(step, 1);
        steps->addLayout(row);
    }
    layout->addLayout(steps);
    layout->addSpacing(8);
    button_ = new views::BrandButton(InstallTexts::button, column);
    layout->addWidget(button_, 0, Qt::AlignLeft);
    QObject::connect(button_, &QAbstractButton::clicked, this, [reveal = std::move(reveal)] { reveal(); });
}

}  // namespace dorediz::onboarding
