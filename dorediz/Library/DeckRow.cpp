#include "dorediz/Library/DeckRow.h"

#include <QMenu>
#include <QPainter>

#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::library {

namespace {

using views::Theme;

constexpr int lineSpacing = 4;

QFont detailFont() {
    return views::Fonts::system(12);
}

QString counted(std::size_t n, const char* word) {
    return QString::number(n) + ' ' + word + (n == 1 ? "" : "s");
}

}  // namespace

DeckRow::DeckRow(session::AgentSession& agent, agent::Deck deck, std::function<void()> remove, QWidget* parent)
    : LibraryRow(parent), agent_(agent), deck_(std::move(deck)), remove_(std::move(remove)) {
    connect(this, &QAbstractButton::clicked, this, [this] {
        const std::string id = deck_.id;
        agent_.toggleDeck(id);
    });
    refresh();
}

void DeckRow::setDeck(agent::Deck deck) {
    deck_ = std::move(deck);
    refresh();
}

bool DeckRow::open() const {
    return agent_.openDeckID() == deck_.id;
}

std::optional<int> DeckRow::shownSlide() const {
    return open() ? agent_.slideOnCamera() : std::nullopt;
}

QString DeckRow::detail(const agent::Deck& deck, std::optional<int> slideOnCamera) {
    if (slideOnCamera) {
        return QStringLiteral("Slide %1 of %2 on camera").arg(*slideOnCamera + 1).arg(deck.slides.size());
    }
    const auto backups = static_cast<std::size_t>(std::count_if(
        deck.slides.begin(), deck.slides.end(), [](const agent::Deck::Slide& slide) { return slide.hidden; }));
    QString text = counted(deck.slides.size(), "slide");
    if (backups > 0) {
        text += ", " + counted(backups, "backup");
    }
    return text;
}

QString DeckRow::detail() const {
    return detail(deck_, shownSlide());
}

QString DeckRow::help() const {
    if (!open()) {
        return QStringLiteral("Open the slides under the stage");
    }
    return agent_.slideOnCamera() ? QStringLiteral("Close the filmstrip and take the slide off camera")
                                  : QStringLiteral("Close the filmstrip");
}

QString DeckRow::accessibleValue() const {
    return open() ? QStringLiteral("Open") : QString();
}

QColor DeckRow::detailColour() const {
    return shownSlide() ? Theme::brand() : Theme::shade(Theme::Shade::mutedGrey);
}

QColor DeckRow::fill() const {
    return open() ? Theme::raised() : hovering() ? Theme::hover() : QColor();
}

void DeckRow::refresh() {
    setAccessibleName(QString::fromStdString(deck_.name));
    setToolTip(help());
    update();
}

std::unique_ptr<QMenu> DeckRow::contextMenu() {
    auto menu = std::make_unique<QMenu>();
    QAction* item = menu->addAction(QStringLiteral("Delete\u2026"));
    connect(item, &QAction::triggered, this, [this] {
        if (remove_) {
            remove_();
        }
    });
    return menu;
}

QSize DeckRow::sizeHint() const {
    const int height = insetY + QFontMetrics(nameFont(true)).height() + lineSpacing +
                       QFontMetrics(detailFont()).height() + insetY;
    return {2 * (outside + insetX), height};
}

void DeckRow::paintEvent(QPaintEvent*) {
    const bool contrast = views::Accessibility::shared().increaseContrast();
    const bool isOpen = open();
    QPainter painter(this);
    paintPlate(painter, fill(), outlined(), contrast);

    const int left = outside + insetX;
    const int width = this->width() - 2 * left;
    const QFont name = nameFont(isOpen);
    const QFontMetrics nameMetrics(name);
    painter.setFont(name);
    painter.setPen(Theme::ink());
    painter.drawText(QRect(left, insetY, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     oneLine(QString::fromStdString(deck_.name), name, width));

    const QFont small = detailFont();
    painter.setFont(small);
    painter.setPen(detailColour());
    const int top = insetY + nameMetrics.height() + lineSpacing;
    painter.drawText(QRect(left, top, width, QFontMetrics(small).height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(small).elidedText(detail(), Qt::ElideRight, width));
}

}  // namespace dorediz::library
