#include "dorediz/Settings/RecordingSign.h"

#include <QAction>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>

#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::settings {
namespace {

constexpr int dot = 7;
constexpr int gap = 4;

}  // namespace

const QColor& RecordingSign::red() {
    static const QColor c = QColor::fromRgbF(1.0f, 0.32f, 0.29f);
    return c;
}

RecordingSign::RecordingSign(model::CallRecorder& recorder, QWidget* parent)
    : QToolButton(parent), recorder_(recorder) {
    setObjectName("recordingSign");
    setText("Recording");
    setFont(views::Fonts::system(12, QFont::Medium));
    setToolTip(tooltipText);
    setAccessibleName(accessibleText);
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setCursor(Qt::PointingHandCursor);
    auto* menu = new QMenu(this);
    QAction* note = menu->addAction(keptText);
    note->setEnabled(false);
    discard_ = menu->addAction(discardText);
    connect(discard_, &QAction::triggered, this, [this] { recorder_.discard(); });
    setMenu(menu);
    subscriptions_.push_back(recorder_.isRecording.subscribe([this](const bool& recording) { setVisible(recording); }));
}

QSize RecordingSign::sizeHint() const {
    const QFontMetrics metrics(font());
    return {dot + gap + metrics.horizontalAdvance(text()) + 2, std::max(metrics.height(), dot) + 2};
}

void RecordingSign::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(red());
    painter.drawEllipse(QRectF(area.left(), area.center().y() - dot / 2.0, dot, dot));
    painter.setPen(views::Theme::ink());
    painter.setFont(font());
    painter.drawText(area.adjusted(dot + gap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace dorediz::settings
