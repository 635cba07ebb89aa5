#include "dorediz/Widget/PlainButton.h"

#include "dorediz/Views/Symbols.h"

namespace dorediz::widget {

QPushButton* PlainButton::text(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(font);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet("QPushButton{color:" + colour.name(QColor::HexArgb) +
                          ";background:transparent;border:none;padding:0}");
    return button;
}

QPushButton* PlainButton::symbol(std::string_view symbol, int symbolSize, int side, const QColor& colour,
                                 QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(side, side);
    button->setIcon(views::Symbols::icon(symbol, symbolSize, colour));
    button->setIconSize(QSize(symbolSize, symbolSize));
    button->setStyleSheet("QPushButton{background:transparent;border:none}");
    return button;
}

}  // namespace dorediz::widget
