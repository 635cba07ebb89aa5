#include "dorediz/Calls/Views/AssistantStart.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "DoredizAgent/Calls/PreparedCall.h"
#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Calls/Views/CallViewText.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Settings/SettingsSpinner.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {

using views::Theme;
using Shade = Theme::Shade;
using ConnectionState = model::ConnectionsModel::State;

namespace {

bool contrast() {
    return views::Accessibility::shared().increaseContrast();
}

// The ask: selectable 13-point text, padded 16, on the bar colour rounded 12.
class AskBlock final : public QLabel {
  public:
    AskBlock() {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFont(views::Fonts::system(13));
        setContentsMargins(16, 16, 16, 16);
        setTextColour(this, Theme::ink());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(views::continuousRoundedRect(QRectF(rect()), 12), Theme::bar());
        }
        QLabel::paintEvent(event);
    }
};

class Badge final : public QWidget {
  public:
    explicit Badge(const AssistantStep& step) : step_(step) {
        setFixedSize(AssistantStep::badge, AssistantStep::badge);
        views::repaintOnAccessibilityChange(this);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(step_.done() ? Theme::brand() : Theme::raised());
        painter.drawEllipse(QRectF(rect()));
        if (step_.done()) {
            const QPixmap check = views::Symbols::pixmap("checkmark", 12, Theme::well(), devicePixelRatioF());
            const QSizeF size = check.deviceIndependentSize();
            painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), check);
            return;
        }
        painter.setFont(views::Fonts::monospaced(12, QFont::Bold));
        painter.setPen(Theme::shade(Shade::softGrey, contrast()));
        painter.drawText(rect(), Qt::AlignCenter, step_.badgeText());
    }

  private:
    const AssistantStep& step_;
};

}  // namespace

// ---- State

std::optional<std::string> AssistantStartState::connectedClient(const ConnectionState& state) {
    if (state.kind != ConnectionState::Kind::loaded || state.connections.empty()) {
        return std::nullopt;
    }
    return state.connections.front().client;
}

AssistantStartState AssistantStartState::of(const ConnectionState& connections,
                                            const std::optional<agent::UpcomingCall>& call, bool copied) {
    AssistantStartState state;
    state.connected = connectedClient(connections);
    state.connectTitle = state.connected ? QString::fromStdString(*state.connected) + " is connected."
                                         : QStringLiteral("Connect it to dorediz once.");
    state.connectButtons = !state.connected;
    state.ask = QString::fromStdString(agent::NextCallAsk::assistant(call));
    state.copyTitle = copied ? QStringLiteral("Copied") : QStringLiteral("Copy");
    state.waiting = copied;
    return state;
}

// ---- A numbered step

AssistantStep::AssistantStep(int number, QWidget* content, QWidget* parent) : QWidget(parent), number_(number) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    badge_ = new Badge(*this);
    row->addWidget(badge_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    title_ = callLabel(QString(), 15, QFont::Medium, Theme::ink(), true);
    column->addWidget(title_);
    if (content) {
        column->addWidget(content);
    }
    row->addLayout(column, 1);
}

void AssistantStep::setDone(bool done) {
    done_ = done;
    badge_->update();
}

void AssistantStep::setTitle(const QString& title) {
    title_->setText(title);
}

QString AssistantStep::badgeText() const {
    return done_ ? QString::fromUtf8("\u2713") : QString::number(number_);
}

// ---- The view

AssistantStart::AssistantStart(model::AppModel& model, NextCallModel& next, QWidget* parent)
    : AssistantStart(model, next, Environment(), parent) {}

AssistantStart::AssistantStart(model::AppModel& model, NextCallModel& next, Environment environment, QWidget* parent)
    : QWidget(parent), model_(model), next_(next), environment_(std::move(environment)) {
    setObjectName("assistantStart");
    opener_ = environment_.opener;
    if (!opener_) {
        ownOpener_ = std::make_unique<account::ProgramUrlOpener>();
        opener_ = ownOpener_.get();
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    buttons_ = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons_);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    claude_ = new QPushButton("Add to Claude");
    chatGPT_ = new QPushButton("ChatGPT steps");
    const account::DoredizBackend* backend =
        environment_.connections.backend ? environment_.connections.backend : &account::DoredizBackend::shared();
    connect(claude_, &QPushButton::clicked, this, [this, backend] { open(backend->claudeConnectURL()); });
    connect(chatGPT_, &QPushButton::clicked, this, [this] { openChatGPT(); });
    buttonRow->addWidget(claude_);
    buttonRow->addWidget(chatGPT_);
    buttonRow->addStretch(1);

    auto* paste = new QWidget;
    auto* pasteColumn = new QVBoxLayout(paste);
    pasteColumn->setContentsMargins(0, 0, 0, 0);
    pasteColumn->setSpacing(12);
    ask_ = new AskBlock;
    pasteColumn->addWidget(ask_);
    copy_ = new views::BrandButton("Copy");
    connect(copy_, &QAbstractButton::clicked, this, [this] { copy(); });
    pasteColumn->addWidget(copy_, 0, Qt::AlignLeft);

    waiting_ = new QWidget;
    auto* waitRow = new QHBoxLayout(waiting_);
    waitRow->setContentsMargins(0, 0, 0, 0);
    waitRow->setSpacing(8);
    waitRow->addWidget(new settings::SettingsSpinner(Theme::shade(Shade::softGrey, contrast())), 0, Qt::AlignVCenter);
    waitRow->addWidget(callLabel(QString::fromUtf8("Waiting for it\u2026"), 13, QFont::Normal,
                                 Theme::shade(Shade::mutedGrey, contrast())),
                       0, Qt::AlignVCenter);
    waitRow->addStretch(1);

    steps_ = {new AssistantStep(1, buttons_), new AssistantStep(2, paste), new AssistantStep(3, waiting_)};
    steps_[1]->setTitle("Paste this in a chat where you worked something out.");
    steps_[2]->setTitle("It arrives by itself, and dorediz puts it on your camera here.");
    for (AssistantStep* step : steps_) {
        column->addWidget(step);
    }
    column->addStretch(1);

    subscriptions_.push_back(next_.call.subscribe([this](const auto&) { refresh(); }));
    subscriptions_.push_back(model_.becameActive.subscribe([this](const int&) {
        // The first delivery is the current count, not an activation.
        if (connections_ && isVisible()) {
            keep(load());
        }
    }));
    refresh();
}

AssistantStart::~AssistantStart() {
    lifetime_.end();
    subscriptions_.clear();
}

void AssistantStart::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!connections_) {
        connections_ = std::make_unique<model::ConnectionsModel>(environment_.connections);
        subscriptions_.push_back(connections_->state.subscribe([this](const auto&) { refresh(); }));
    }
    keep(load());
}

void AssistantStart::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ++showing_;
}

platform::Task<void> AssistantStart::load() {
    const auto guard = lifetime_.guard();
    const int showing = showing_;
    if (!connections_ || AssistantStartState::connectedClient(connections_->state())) {
        co_return;
    }
    auto listing = connections_->load(model::ConnectionsModel::sessionToken(model_.accountService()));
    co_await std::move(listing);
    if (!guard || showing != showing_) {
        co_return;
    }
    if (AssistantStartState::connectedClient(connections_->state())) {
        model::Onboarding& onboarding = environment_.onboarding ? *environment_.onboarding : model_.onboarding();
        onboarding.tick("assistant", "");
    }
}

void AssistantStart::openChatGPT() {
    const account::DoredizBackend* backend =
        environment_.connections.backend ? environment_.connections.backend : &account::DoredizBackend::shared();
    QUrl url = backend->connectPageURL();
    if (url.isEmpty() || !url.isValid()) {
        return;
    }
    url.setFragment("chatgpt");
    open(url);
}

void AssistantStart::copy() {
    next_.copyAssistantAsk();
    copied_ = true;
    refresh();
}

void AssistantStart::open(const QUrl& url) {
    if (url.isEmpty() || !url.isValid()) {
        return;
    }
    opener_->open(url);
}

void AssistantStart::refresh() {
    state_ = AssistantStartState::of(connections_ ? connections_->state() : ConnectionState::loading(), next_.call(),
                                     copied_);
    steps_[0]->setTitle(state_.connectTitle);
    steps_[0]->setDone(state_.connected.has_value());
    buttons_->setVisible(state_.connectButtons);
    steps_[1]->setDone(copied_);
    ask_->setText(state_.ask);
    copy_->setText(state_.copyTitle);
    copy_->updateGeometry();
    waiting_->setVisible(state_.waiting);
}

void AssistantStart::keep(platform::Task<void> task) {
    std::erase_if(tasks_, [](const platform::Task<void>& t) { return t.isReady(); });
    if (!task.isReady()) {
        tasks_.push_back(std::move(task));
    }
}

}  // namespace dorediz::calls
