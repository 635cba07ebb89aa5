#include "dorediz/Views/Common/StepPanel.h"

#include <QPainter>
#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {

namespace {

class Divider final : public QWidget {
  public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setFixedHeight(1);
        repaintOnAccessibilityChange(this);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Theme::shade(Theme::Shade::hairlineWhite));
    }
};

class Footer final : public QWidget {
  public:
    explicit Footer(QWidget* parent) : QWidget(parent) {}

  protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::window()); }
};

}  // namespace

StepPanel::StepPanel(QWidget* content, const std::vector<QWidget*>& footer, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    scroller_ = new QScrollArea(this);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setWidgetResizable(true);
    auto* page = new QWidget();
    auto* padded = new QVBoxLayout(page);
    padded->setContentsMargins(24, 24, 24, 16);
    padded->setSpacing(0);
    if (content) {
        // The full width: a column held to its size hint wraps its lines narrower than the
        // height the scroll area gave it was measured for, and its rows run into each other.
        padded->addWidget(content, 0, Qt::AlignTop);
        content->setSizePolicy(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());
    }
    padded->addStretch(1);
    scroller_->setWidget(page);
    // The scroll area marks the page as filling itself, so nothing under it paints: a page left
    // transparent showed whatever the window drew there before.
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Theme::window());
    page->setPalette(palette);
    page->setAutoFillBackground(true);
    scroller_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroller_, 1);

    divider_ = new Divider(this);
    column->addWidget(divider_);

    footer_ = new Footer(this);
    auto* footerColumn = new QVBoxLayout(footer_);
    footerColumn->setContentsMargins(24, 16, 24, 16);
    footerColumn->setSpacing(8);
    for (QWidget* item : footer) {
        // A line that wraps takes the footer's width, so its height is the one the footer
        // measured; the others keep to the leading edge.
        footerColumn->addWidget(item, 0, item->hasHeightForWidth() ? Qt::Alignment() : Qt::AlignLeft);
    }
    column->addWidget(footer_);
}

}  // namespace dorediz::views
