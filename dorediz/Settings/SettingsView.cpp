/*
 * Builds the settings page and keeps the shown pane in step with the model. A click on a
 * navigation entry only writes the model's settingsPane; the subscription then calls showPane,
 * which marks the entries, makes a new pane view and swaps it into the scroll area. Setting the
 * model's pane from elsewhere therefore moves the page in the same way. A pane view comes from the
 * caller's maker first, and from builtInPane when there is no maker or it returns null.
 */
#include "dorediz/Settings/SettingsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "dorediz/Session/AgentSession.h"
#include "dorediz/Settings/AccountPane.h"
#include "dorediz/Settings/LookPane.h"
#include "dorediz/Settings/CameraPane.h"
#include "dorediz/Settings/RecordingSettings.h"
#include "dorediz/Settings/SettingsNote.h"
#include "dorediz/Settings/SettingsSection.h"
#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Settings/SettingsPanes.h"
#include "dorediz/Settings/SettingsText.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::settings {

using views::Theme;

namespace {

constexpr int symbolFrame = 18;
constexpr int entryPaddingX = 12;
constexpr int entryPaddingY = 8;

void fill(QWidget* widget, const QColor& colour) {
    // A plain child widget does not paint its Window colour unless this is set; the parent would
    // show through.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

QWidget* hairline(Qt::Orientation orientation, const QColor& colour) {
    auto* line = new QWidget;
    line->setObjectName("hairline");
    fill(line, colour);
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
    } else {
        line->setFixedWidth(1);
    }
    return line;
}

QString qt(std::string_view text) {
    // The size is passed along because a string_view need not end in a null byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Takes the place of the look pane when the model's agent is not an AgentSession: one section with
// a note and no controls.
QWidget* lookWithoutSession() {
    auto* pane = new QWidget;
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    auto* section = new SettingsSection("Look");
    section->add(new SettingsNote("The look is set in the app, through its agent.",
                                  SettingsColors::muted(SettingsColors::increaseContrast())));
    column->addWidget(section);
    return pane;
}

}  // namespace

SettingsNavigationEntry::SettingsNavigationEntry(SettingsPane pane, bool increaseContrast, QWidget* parent)
    : QAbstractButton(parent), pane_(pane), increaseContrast_(increaseContrast) {
    setText(qt(title(pane)));
    setAccessibleName(text());
    setFont(views::Fonts::system(13));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsNavigationEntry::setSelected(bool selected) {
    selected_ = selected;
    // On screen the selection shows only in colour and background, so the description carries it
    // to assistive tools as well.
    setAccessibleDescription(selected ? "Selected" : QString());
    update();
}

QColor SettingsNavigationEntry::textColour() const {
    return selected_ ? Theme::ink() : SettingsColors::idleNavigation(increaseContrast_);
}

QSize SettingsNavigationEntry::sizeHint() const {
    const QFontMetrics metrics(font());
    // A title 50 wide gives 24 + 18 + 12 + 50 = 104, and the height is at least 16 + 18 = 34.
    // paintEvent places the symbol and title with the same paddings, frame and gap of 12, so a
    // change here has to be made there too.
    return {entryPaddingX * 2 + symbolFrame + 12 + metrics.horizontalAdvance(text()),
            entryPaddingY * 2 + std::max(metrics.height(), symbolFrame)};
}

void SettingsNavigationEntry::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
        painter.fillPath(views::continuousRoundedRect(QRectF(rect()), 6), Theme::raised());
    }
    const QColor colour = textColour();
    const QRectF inner = QRectF(rect()).adjusted(entryPaddingX, entryPaddingY, -entryPaddingX, -entryPaddingY);
    const QRectF symbolRect(inner.left(), inner.center().y() - symbolFrame / 2.0, symbolFrame, symbolFrame);
    // Centres the size-13 symbol in its frame: (18 - 13) / 2 = 2.5 in from the left and the top.
    painter.drawPixmap(symbolRect.topLeft() + QPointF((symbolFrame - 13) / 2.0, (symbolFrame - 13) / 2.0),
                       views::Symbols::pixmap(symbol(pane_), 13, colour, devicePixelRatioF()));
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(inner.adjusted(symbolFrame + 12, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// Returns a new view without a parent on each call. showPane puts it into a layout, which gives it
// an owner; another caller has to do the same.
QWidget* SettingsView::builtInPane(model::AppModel& model, SettingsPane pane) {
    switch (pane) {
        case SettingsPane::account: return new AccountPane(model);
        case SettingsPane::look:
            // The look is written through the app's own agent session, which a model made
            // without it (a headless one) has not.
            if (auto* agent = dynamic_cast<session::AgentSession*>(&model.agent())) {
                return new LookPane(model, *agent);
            }
            return lookWithoutSession();
        // The whole calls pane lives with the call side, above this library, and comes from
        // the maker; without it the page keeps the pane's call recording.
        case SettingsPane::calls: return new RecordingSettings(model.recorder(), model.defaults());
        case SettingsPane::camera:
            return new CameraPane(model, model.extensionManager(), model.openAtLogin());
    }
    // Reached only with a value outside the cases above. The switch has no default, so compilers
    // can warn when a new pane is left out of it.
    return new AccountPane(model);
}

SettingsView::SettingsView(model::AppModel& model, PaneMaker maker, QWidget* parent)
    : QWidget(parent), model_(model), maker_(std::move(maker)), pane_(model.settingsPane()) {
    setObjectName("settingsView");
    const bool contrast = SettingsColors::increaseContrast();
    const QColor line = SettingsColors::hairline(contrast);
    fill(this, Theme::window());

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* bar = new QWidget;
    bar->setObjectName("settingsTopBar");
    fill(bar, Theme::bar());
    bar->setFixedHeight(topBarHeight);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 0, 16, 0);
    barRow->setSpacing(12);
    barRow->addWidget(settingsLabel("Settings", views::Fonts::system(13, QFont::DemiBold), Theme::ink()));
    barRow->addStretch(1);
    page->addWidget(bar);
    page->addWidget(hairline(Qt::Horizontal, line));

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* navigation = new QWidget;
    navigation->setObjectName("settingsNavigation");
    fill(navigation, Theme::bar());
    navigation->setFixedWidth(navigationWidth);
    auto* entries = new QVBoxLayout(navigation);
    entries->setContentsMargins(8, 16, 8, 8);
    entries->setSpacing(4);
    for (SettingsPane pane : allSettingsPanes) {
        auto* entry = new SettingsNavigationEntry(pane, contrast);
        // The pane is captured by value because the loop variable is gone by the time of a click.
        // Clicking the entry already shown rebuilds nothing, since the subscription below skips
        // the pane held in pane_.
        connect(entry, &QAbstractButton::clicked, this, [this, pane] { model_.setSettingsPane(pane); });
        entries->addWidget(entry);
        // Kept for lookup and marking only; the navigation widget owns the entries through its
        // layout.
        entries_.push_back(entry);
    }
    entries->addStretch(1);
    row->addWidget(navigation);
    row->addWidget(hairline(Qt::Vertical, line));

    scroll_ = new QScrollArea;
    scroll_->setObjectName("settingsPaneArea");
    scroll_->setFrameShape(QFrame::NoFrame);
    // The holder follows the viewport's width, so texts wrap to the page; with the horizontal bar
    // off there would be no bar to reach anything wider.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    fill(scroll_->viewport(), Theme::window());
    row->addWidget(scroll_, 1);
    page->addLayout(row, 1);

    // Has to come after the entries and the scroll area are made, because showPane uses both. It
    // also comes before the subscription: should that report the current value at once, the test
    // against pane_ keeps the pane from being made twice.
    showPane(pane_);
    subscriptions_.push_back(model_.settingsPane.subscribe(
        [this](const SettingsPane& pane) {
            if (pane != pane_) {
                showPane(pane);
            }
        },
        {.dropDuplicates = true}));
}

SettingsView::~SettingsView() {
    // Drops the subscriptions while the page is still whole, since their callback works on its
    // members.
    subscriptions_.clear();
}

// Null when no entry stands for the pane.
SettingsNavigationEntry* SettingsView::entry(SettingsPane pane) const {
    for (SettingsNavigationEntry* e : entries_) {
        if (e->pane() == pane) {
            return e;
        }
    }
    return nullptr;
}

void SettingsView::showPane(SettingsPane pane) {
    // Set before the maker runs, so pane() already gives the new pane while its view is being
    // made.
    pane_ = pane;
    for (SettingsNavigationEntry* e : entries_) {
        e->setSelected(e->pane() == pane);
    }
    QWidget* view = maker_ ? maker_(model_, pane) : nullptr;
    if (!view) {
        view = builtInPane(model_, pane);
    }
    // The pane's own state starts afresh: the old view goes with everything it held.
    auto* holder = new QWidget;
    holder->setObjectName("settingsPaneHolder");
    fill(holder, Theme::window());
    auto* padded = new QVBoxLayout(holder);
    padded->setContentsMargins(panePadding, panePadding, panePadding, panePadding);
    padded->setSpacing(0);
    padded->addWidget(view);
    // Keeps a short pane at the top instead of stretching it over the height of the scroll area.
    padded->addStretch(1);
    // setWidget alone would delete the old holder at once, even when the change of pane began in a
    // control inside it whose handler is still running. Taking the holder out first lets
    // deleteLater free it once control is back in the event loop. On the first call there is
    // nothing to take.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    scroll_->setWidget(holder);
    // Points at the pane's view, not at the padded holder around it. It is replaced here, before
    // the old view's deferred deletion can run.
    paneView_ = view;
}

}  // namespace dorediz::settings
