/*
 * Shows a small capsule with a spinner, a title and one line of progress text while call
 * preparation is working, and hides itself otherwise. Guide changes and accessibility changes both
 * lead to apply(), which asks wordsFor() what to say and then updates visibility, labels and
 * accessible name. The full progress text is kept apart from the label, because the label holds
 * only what fits: sizeHint() measures the full text, and resizeEvent() cuts it to the width
 * granted.
 */
#include "dorediz/Calls/Views/NextCallStagePill.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "dorediz/Calls/Views/CallViewText.h"
#include "dorediz/Settings/SettingsSpinner.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {

using views::Theme;

namespace {

constexpr int sideInset = 24;
constexpr int spinnerGap = 12;
constexpr int spinnerSize = 16;

// The pill reads as one element: its title and working text, nothing inside it on its own.
class PillAccessible final : public QAccessibleWidget {
  public:
    // StaticText makes a screen reader treat the pill as plain text; with no children reported,
    // the spinner and labels are not reached separately.
    explicit PillAccessible(QWidget* pill) : QAccessibleWidget(pill, QAccessible::StaticText) {}
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

// Returning null for other classes leaves them to the remaining accessibility factories or Qt's
// default.
QAccessibleInterface* pills(const QString& key, QObject* object) {
    if (key == QLatin1String(NextCallStagePill::staticMetaObject.className()) && object) {
        return new PillAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

}  // namespace

std::optional<NextCallStagePill::Words> NextCallStagePill::wordsFor(const std::optional<NextCallModel::Guide>& guide) {
    // No words means no pill: this covers a missing guide, a closed one, and any phase other than
    // working.
    if (!guide || guide->closed || guide->phase.kind != NextCallModel::Guide::Phase::Kind::working) {
        return std::nullopt;
    }
    return Words{guide->made ? changingTitle : makingTitle, QString::fromStdString(guide->phase.text)};
}

NextCallStagePill::NextCallStagePill(NextCallModel& next, QWidget* parent) : QWidget(parent), next_(next) {
    // The function-local static registers the factory once, however many pills are created.
    static const bool installed = (QAccessible::installFactory(pills), true);
    (void)installed;
    setObjectName("nextCallStagePill");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(sideInset, 12, sideInset, 12);
    row->setSpacing(spinnerGap);
    auto* spinner = new settings::SettingsSpinner(Theme::ink());
    spinner->setFixedSize(spinnerSize, spinnerSize);
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_ = new QLabel;
    title_->setFont(views::Fonts::system(15, QFont::DemiBold));
    setTextColour(title_, Theme::ink());
    text_ = new QLabel;
    text_->setFont(views::Fonts::system(13));
    // Plain text keeps markup characters in the progress text literal.
    text_->setTextFormat(Qt::PlainText);
    column->addWidget(title_);
    column->addWidget(text_);
    row->addLayout(column, 1);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 77));
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);
    setMaximumWidth(maximumWidth);
    views::repaintOnAccessibilityChange(this);
    QObject::connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { apply(); });
    // Both labels must exist by now, since apply() writes to them.
    guide_ = next_.guide.subscribe([this](const auto&) { apply(); });
    apply();
}

void NextCallStagePill::apply() {
    const std::optional<Words> words = wordsFor(next_.guide());
    setVisible(words.has_value());
    if (!words) {
        return;
    }
    title_->setText(words->title);
    fullText_ = words->text;
    setTextColour(text_, Theme::shade(Theme::Shade::softGrey));
    setAccessibleName(words->title + ", " + words->text);
    // New text may arrive without a width change, so the cut is redone by hand; the null event
    // skips the base handler.
    resizeEvent(nullptr);
    updateGeometry();
}

QSize NextCallStagePill::sizeHint() const {
    // Measuring the label's own text would use the shortened string and keep the pill from growing
    // back.
    const int textWidth = std::max(title_->fontMetrics().horizontalAdvance(title_->text()),
                                   text_->fontMetrics().horizontalAdvance(fullText_));
    // For text 100 wide this gives 48 + 16 + 12 + 100 + 2 = 178, unless the maximum is smaller;
    // resizeEvent() then leaves 102 for the text.
    const int width = std::min(maximumWidth, 2 * sideInset + spinnerSize + spinnerGap + textWidth + 2);
    return {width, QWidget::sizeHint().height()};
}

void NextCallStagePill::resizeEvent(QResizeEvent* event) {
    if (event) {
        QWidget::resizeEvent(event);
    }
    // One line, cut to the room the pill has.
    const int room = std::max(0, std::min(width(), maximumWidth) - 2 * sideInset - spinnerSize - spinnerGap);
    text_->setText(text_->fontMetrics().elidedText(fullText_, Qt::ElideRight, room));
}

void NextCallStagePill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel outline, centred on the path, inside the widget.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath path = views::continuousRoundedRect(capsule, capsule.height() / 2);
    painter.fillPath(path, Theme::bar());
    QColor outline = Theme::brand();
    outline.setAlphaF(0.5f);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
}

}  // namespace dorediz::calls
