#include "dorediz/Guide/StepLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "dorediz/Guide/CardParts.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::guide {

using views::Theme;
using Shade = Theme::Shade;

StepLine::Look StepLine::look(State state, bool increaseContrast) {
    Look out;
    out.checkMark = state == State::done;
    out.marker = state == State::later ? Theme::shade(Shade::dimGrey, increaseContrast) : Theme::brand();
    out.weight = state == State::current ? QFont::DemiBold : QFont::Normal;
    out.text = state == State::plain || state == State::current ? Theme::ink()
                                                                : Theme::shade(Shade::mutedGrey, increaseContrast);
    out.highlighted = state == State::current;
    return out;
}

StepLine::StepLine(int number, const std::string& text, State state, QWidget* parent)
    : QWidget(parent), number_(number), state_(state) {
    const Look shown = look(state, views::Accessibility::shared().increaseContrast());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(pullOut, 4, pullOut, 4);
    layout->setSpacing(12);
    auto* marker = new QLabel(this);
    marker->setObjectName("marker");
    marker->setFixedWidth(markerWidth);
    marker->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    if (shown.checkMark) {
        marker->setPixmap(views::Symbols::pixmap("checkmark", 12, shown.marker, devicePixelRatioF()));
    } else {
        // The fixed marker column keeps the numbers' places whatever their digits' widths.
        marker->setTextFormat(Qt::PlainText);
        marker->setText(QString::number(number));
        marker->setFont(views::Fonts::system(12, QFont::DemiBold));
        QPalette palette = marker->palette();
        palette.setColor(QPalette::WindowText, shown.marker);
        marker->setPalette(palette);
    }
    layout->addWidget(marker, 0, Qt::AlignTop);
    text_ = cardText(text, views::Fonts::system(13, shown.weight), shown.text);
    text_->setObjectName("stepText");
    layout->addWidget(text_, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QString StepLine::text() const {
    return text_->text();
}

void StepLine::paintEvent(QPaintEvent*) {
    if (state_ != State::current) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(views::continuousRoundedRect(QRectF(rect()), 8), Theme::raised());
}

}  // namespace dorediz::guide
