#include "dorediz/Shell/Rail.h"

#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QHideEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "dorediz/Camera/CameraReopen.h"
#include "dorediz/Shell/TitleBarArea.h"
#include "dorediz/Support/FeedbackModel.h"
#include "dorediz/Support/Views/VudaFace.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::shell {

using model::AppPage;
using views::Theme;

namespace {

constexpr int itemRadius = 9;
constexpr int symbolSize = 15;
constexpr int symbolFrame = 20;
constexpr int labelGap = 4;
constexpr int titleSize = 12;

// Assistive technology reads the item's state words as its value.
class RailItemAccessible final : public QAccessibleWidget {
  public:
    explicit RailItemAccessible(RailItem* item) : QAccessibleWidget(item, QAccessible::Button) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return QString::fromStdString(static_cast<RailItem*>(widget())->look().accessibleValue);
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* railItems(const QString& key, QObject* object) {
    if (key == QLatin1String(RailItem::staticMetaObject.className()) && object) {
        return new RailItemAccessible(static_cast<RailItem*>(object));
    }
    return nullptr;
}

QColor muted(bool increaseContrast) {
    return Theme::shade(Theme::Shade::mutedGrey, increaseContrast);
}

// The builder's face, as the feedback panel draws it.
void paintAvatar(QPainter& painter, const QRectF& rect) {
    const int size = static_cast<int>(std::round(rect.width()));
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawPixmap(rect.topLeft(), support::views::VudaFace::picture(size, ratio));
}

}  // namespace

RailItem::RailItem(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(RailState::itemSize);
    views::repaintOnAccessibilityChange(this);
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(railItems);
        return true;
    }();
    (void)factoryInstalled;
}

void RailItem::setLook(Look look) {
    if (look == look_) {
        return;
    }
    look_ = std::move(look);
    setAccessibleName(QString::fromStdString(look_.title));
    // A title wider than the item (the builder entry's) keeps its natural size.
    const int titleWidth = QFontMetrics(views::Fonts::system(titleSize)).horizontalAdvance(
        QString::fromStdString(look_.title));
    setFixedSize(std::max(RailState::itemSize.width(), titleWidth + 2), RailState::itemSize.height());
    update();
}

void RailItem::paintEvent(QPaintEvent*) {
    const bool contrast = views::Accessibility::shared().increaseContrast();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box((width() - RailState::itemSize.width()) / 2.0, 0, RailState::itemSize.width(),
                     RailState::itemSize.height());
    if (look_.selected) {
        painter.fillPath(views::continuousRoundedRect(box, itemRadius), Theme::raised());
    }
    const QFont titleFont = views::Fonts::system(titleSize);
    const QFontMetricsF metrics(titleFont);
    const qreal column = symbolFrame + labelGap + metrics.height();
    const qreal top = (height() - column) / 2;
    const QRectF symbolRect(box.center().x() - symbolFrame / 2.0, top, symbolFrame, symbolFrame);
    if (look_.symbol.empty()) {
        paintAvatar(painter, symbolRect);
    } else {
        const QColor colour = look_.brandSymbol ? Theme::brand() : contrast ? Theme::ink() : muted(false);
        const QPixmap icon = views::Symbols::pixmap(look_.symbol, symbolSize, colour, devicePixelRatioF());
        const QSizeF iconSize = QSizeF(icon.size()) / icon.devicePixelRatio();
        painter.drawPixmap(QPointF(symbolRect.center().x() - iconSize.width() / 2,
                                   symbolRect.center().y() - iconSize.height() / 2),
                           icon);
    }
    if (look_.dot) {
        const qreal dot = 7;
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::brand());
        painter.drawEllipse(QRectF(symbolRect.right() - dot + 3, symbolRect.top() - 1, dot, dot));
    }
    painter.setFont(titleFont);
    painter.setPen(look_.selected || contrast ? Theme::ink() : muted(false));
    painter.drawText(QRectF(0, top + symbolFrame + labelGap, width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                     QString::fromStdString(look_.title));
    if (look_.badge) {
        const QFont badgeFont = views::Fonts::system(12, QFont::Bold);
        const QString text = QString::fromStdString(*look_.badge);
        const QFontMetricsF badgeMetrics(badgeFont);
        const qreal w = std::max<qreal>(18, badgeMetrics.horizontalAdvance(text) + 8);
        const qreal h = std::max<qreal>(18, badgeMetrics.height());
        const QRectF capsule(box.right() - 8 - w, box.top() + 4, w, h);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::brand());
        painter.drawRoundedRect(capsule, h / 2, h / 2);
        painter.setFont(badgeFont);
        painter.setPen(Theme::well());
        painter.drawText(capsule, Qt::AlignCenter, text);
    }
}

FeedbackPopup::FeedbackPopup(QWidget* parent) : QFrame(parent, Qt::Popup) {
    setObjectName("feedbackPopup");
    // The click that dismisses the popup must not also reach the entry and open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::window());
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void FeedbackPopup::setPanel(QWidget* panel) {
    if (panel_) {
        panel_->deleteLater();
    }
    panel_ = panel;
    layout()->addWidget(panel_);
}

void FeedbackPopup::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    if (onDismissed) {
        onDismissed();
    }
}

Rail::Rail(Parts parts, QWidget* parent) : QWidget(parent), parts_(std::move(parts)) {
    setObjectName("rail");
    setFixedWidth(RailState::width);
    views::repaintOnAccessibilityChange(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(4);
    auto* top = new TitleBarArea;
    top->setFixedHeight(RailState::topArea);
    column->addWidget(top);
    auto add = [&](AppPage page) {
        auto* item = new RailItem;
        const RailPage& info = RailState::page(page);
        item->setObjectName(QString::fromStdString(std::string(model::rawValue(page))));
        item->setToolTip(QString::fromStdString(info.tooltip()));
        QObject::connect(item, &QAbstractButton::clicked, this, [this, page] { parts_.model->show(page); });
        if (info.shortcut) {
            auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+") + QChar(*info.shortcut)), this);
            shortcut->setContext(Qt::WindowShortcut);
            QObject::connect(shortcut, &QShortcut::activated, this, [this, page] { parts_.model->show(page); });
        }
        items_[page] = item;
        column->addWidget(item, 0, Qt::AlignHCenter);
    };
    add(AppPage::home);
    add(AppPage::studio);
    add(AppPage::connect);
    column->addWidget(new TitleBarArea, 1);
    if (parts_.feedback) {
        vuda_ = new RailItem;
        vuda_->setObjectName("vuda");
        QObject::connect(vuda_, &QAbstractButton::clicked, this, [this] {
            if (parts_.feedback->isOpen()) {
                parts_.feedback->close();
            } else {
                parts_.feedback->open(std::nullopt);
            }
        });
        column->addWidget(vuda_, 0, Qt::AlignHCenter);
    }
    add(AppPage::settings);

    auto refreshed = [this](const auto&) { refresh(); };
    subscriptions_.push_back(parts_.model->page.subscribe(refreshed));
    model::Onboarding& onboarding = parts_.model->onboarding();
    subscriptions_.push_back(onboarding.gettingStarted.subscribe(refreshed));
    subscriptions_.push_back(onboarding.showsGettingStarted.subscribe(refreshed));
    if (parts_.reopen) {
        subscriptions_.push_back(parts_.reopen->afterUpdate.subscribe(refreshed));
    }
    if (parts_.feedback) {
        subscriptions_.push_back(parts_.feedback->isAdmin.subscribe(refreshed));
        subscriptions_.push_back(parts_.feedback->unread.subscribe(refreshed));
        subscriptions_.push_back(parts_.feedback->isOpen.subscribe([this](bool) {
            refresh();
            followPanel();
        }));
    }
}

Rail::~Rail() {
    subscriptions_.clear();
    if (popup_) {
        popup_->onDismissed = nullptr;
        delete popup_.data();
    }
}

void Rail::setWindowSize(QSize size) {
    window_ = size;
}

std::optional<std::string> Rail::homeBadge() const {
    const model::Onboarding& onboarding = parts_.model->onboarding();
    return RailState::homeBadge(parts_.model->page(), parts_.reopen && !parts_.reopen->afterUpdate().empty(),
                                onboarding.gettingStarted(), onboarding.showsGettingStarted());
}

void Rail::refresh() {
    const AppPage current = parts_.model->page();
    for (const auto& [page, item] : items_) {
        RailItem::Look look;
        const RailPage& info = RailState::page(page);
        look.symbol = info.symbol;
        look.title = info.title;
        look.selected = page == current;
        look.brandSymbol = look.selected;
        look.badge = page == AppPage::home ? homeBadge() : std::nullopt;
        look.accessibleValue = RailState::accessibleValue(look.selected, look.badge);
        item->setLook(std::move(look));
    }
    if (vuda_) {
        const RailEntry entry = RailState::vuda(parts_.feedback->isAdmin(), parts_.feedback->unread());
        RailItem::Look look;
        look.symbol = entry.symbol;
        look.title = entry.title;
        look.selected = parts_.feedback->isOpen();
        look.dot = entry.dot;
        look.accessibleValue = entry.accessibleValue;
        vuda_->setLook(std::move(look));
        vuda_->setToolTip(QString::fromStdString(entry.tooltip));
        vuda_->setAccessibleName(QString::fromStdString(entry.accessibleName));
    }
}

void Rail::followPanel() {
    const bool open = parts_.feedback->isOpen();
    if (!open) {
        if (popup_ && popup_->isVisible()) {
            popup_->hide();
        }
        return;
    }
    if (!popup_) {
        popup_ = new FeedbackPopup(this);
        popup_->onDismissed = [this] {
            if (parts_.feedback->isOpen()) {
                parts_.feedback->close();
            }
        };
        QWidget* panel = parts_.feedbackPanel ? parts_.feedbackPanel(*parts_.feedback) : nullptr;
        if (!panel) {
            panel = new QWidget;
            panel->setObjectName("feedbackPanel");
        }
        popup_->setPanel(panel);
    }
    const QPoint anchor = vuda_->mapToGlobal(QPoint(vuda_->width(), vuda_->height() / 2));
    const QScreen* screen = vuda_->screen() ? vuda_->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const QSize size = RailState::panelFor(parts_.feedback->isAdmin(), window_, area.size());
    popup_->resize(size);
    // The popup opens at the entry's trailing edge, inside the screen's available area.
    QPoint at(anchor.x() + 8, anchor.y() - size.height() / 2);
    if (area.isValid()) {
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    }
    popup_->move(at);
    if (!popup_->isVisible()) {
        popup_->show();
    }
}

void Rail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::bar());
}

}  // namespace dorediz::shell
