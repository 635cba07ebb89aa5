#include "dorediz/Connect/Views/ConnectView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "dorediz/Settings/SettingsButton.h"
#include "dorediz/Settings/SettingsNote.h"
#include "dorediz/Settings/SettingsRow.h"
#include "dorediz/Settings/SettingsSection.h"
#include "dorediz/Settings/SettingsSpinner.h"
#include "dorediz/Settings/SettingsText.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/TextBlock.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::connect {

using model::AccountState;
using model::ConnectionsModel;
using platform::Task;
using views::Theme;

namespace {

void fill(QWidget* widget, const QColor& colour) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The secondary colour of the page's own texts.
QColor secondary() {
    return Theme::shade(Theme::Shade::softGrey, views::Accessibility::shared().increaseContrast());
}

std::optional<std::string> signedInUid(const AccountState& account) {
    if (account.kind == AccountState::Kind::signedIn && account.user) {
        return account.user->uid;
    }
    return std::nullopt;
}

}  // namespace

ConnectView::ConnectView(model::AppModel& model, QWidget* parent) : ConnectView(model, Environment(), parent) {}

ConnectView::ConnectView(model::AppModel& model, Environment environment, QWidget* parent)
    : QWidget(parent),
      model_(model),
      environment_(std::move(environment)),
      backend_(environment_.backend ? environment_.backend : &account::DoredizBackend::shared()) {
    setObjectName("connectView");
    if (environment_.opener) {
        opener_ = environment_.opener;
    } else {
        ownOpener_ = std::make_unique<account::ProgramUrlOpener>();
        opener_ = ownOpener_.get();
    }
    connections_ = environment_.connections
                       ? std::move(environment_.connections)
                       : std::make_unique<ConnectionsModel>(
                             ConnectionsModel::Environment{backend_, environment_.network, &model_.clock()});

    const bool contrast = views::Accessibility::shared().increaseContrast();
    fill(this, Theme::window());
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    bar_ = new QWidget;
    bar_->setObjectName("connectTitleBar");
    fill(bar_, Theme::bar());
    bar_->setFixedHeight(titleBarHeight);
    auto* barRow = new QHBoxLayout(bar_);
    barRow->setContentsMargins(16, 0, 16, 0);
    auto* title = settings::settingsLabel("Connect", views::Fonts::system(13, QFont::DemiBold), Theme::ink());
    // Presses on the title reach the bar's drag area too.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    barRow->addWidget(title);
    barRow->addStretch(1);
    if (environment_.titleBar) {
        environment_.titleBar(*bar_);
    }
    page->addWidget(bar_);

    auto* divider = new QWidget;
    divider->setObjectName("connectDivider");
    divider->setFixedHeight(1);
    fill(divider, Theme::shade(Theme::Shade::dividerWhite, contrast));
    page->addWidget(divider);

    scroll_ = new QScrollArea;
    scroll_->setObjectName("connectScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    fill(scroll_->viewport(), Theme::window());
    auto* content = new QWidget;
    fill(content, Theme::window());
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(0);

    column->addWidget(settings::settingsText("Put things on your camera from the assistant you already use.", 13,
                                             secondary()));
    column->addSpacing(24);

    assistants_ = new settings::SettingsSection(
        "Use dorediz from your AI",
        QString::fromUtf8("Ask for an agenda, a name tag or the numbers you’re looking at. The cue lands here, hidden."));
    struct Assistant {
        QString label;
        QString detail;
        QString button;
        std::function<void()> action;
    };
    const std::vector<Assistant> rows = {
        {"Claude", backend_->assistantWebApp().host() + ", desktop and mobile.", "Add to Claude",
         [this] { openURL(backend_->claudeConnectURL()); }},
        {"ChatGPT", "Business and Enterprise, under Plugins.", "Show Steps", [this] { open("chatgpt"); }},
        {"Gemini", "Connected Apps. Personal Google accounts, US.", "Show Steps", [this] { open("gemini"); }},
        {"Grok", backend_->grokWebApp().host() + " connectors, and Grok Bot.", "Show Steps",
         [this] { open("grok"); }},
    };
    for (const Assistant& row : rows) {
        QPushButton* button = settings::settingsButton(row.button);
        connect(button, &QPushButton::clicked, this, row.action);
        assistantButtons_.push_back(button);
        assistants_->add(new settings::SettingsRow(row.label, row.detail, button));
    }
    copyButton_ = settings::settingsButton("Copy");
    connect(copyButton_, &QPushButton::clicked, this, [this] { copy(); });
    assistantButtons_.push_back(copyButton_);
    assistants_->add(new settings::SettingsRow(
        "Server address", backend_->mcpServerURL().toString(QUrl::FullyEncoded), copyButton_));
    column->addWidget(assistants_);

    connected_ = new settings::SettingsSection(
        "Connected", QString("It can see, make and change your cues. Disconnect ends that at once."));
    connectedBody_ = new QWidget;
    auto* body = new QVBoxLayout(connectedBody_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(settings::SettingsSection::cardSpacing);
    connected_->add(connectedBody_);
    column->addWidget(connected_);
    column->addStretch(1);
    scroll_->setWidget(content);
    page->addWidget(scroll_, 1);

    subscriptions_.push_back(connections_->state.subscribe(
        [this](const ConnectionsModel::State& state) { stateChanged(state); }));
    subscriptions_.push_back(connections_->revoking.subscribe([this](const auto&) { showRevoking(); }));
    subscriptions_.push_back(model_.account.subscribe([this](const AccountState& a) { accountChanged(a); }));
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            load();
        }
    });
}

ConnectView::~ConnectView() {
    copyTimers_.cancel();
    lifetime_.end();
}

QPushButton* ConnectView::disconnectButton(const std::string& id) const {
    const auto it = disconnectButtons_.find(id);
    return it == disconnectButtons_.end() ? nullptr : it->second;
}

ConnectionsModel::TokenProvider ConnectView::token() const {
    return ConnectionsModel::sessionToken(model_.accountService());
}

void ConnectView::load() {
    if (model_.account().kind != AccountState::Kind::signedIn) {
        return;
    }
    keep(connections_->load(token()));
}

void ConnectView::keep(Task<void> task) {
    std::erase_if(tasks_, [](const Task<void>& t) { return t.isReady(); });
    if (!task.isReady()) {
        tasks_.push_back(std::move(task));
    }
}

void ConnectView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) {
        return;
    }
    loadedFor_ = signedInUid(model_.account());
    load();
}

void ConnectView::accountChanged(const AccountState& account) {
    const std::optional<std::string> uid = signedInUid(account);
    connected_->setVisible(uid.has_value());
    // Shown for one user and now another: the list is theirs to load.
    if (isVisible() && loadedFor_ && *loadedFor_ != uid) {
        loadedFor_ = uid;
        load();
    }
}

void ConnectView::stateChanged(const ConnectionsModel::State& state) {
    const bool first = !lastState_.has_value();
    const bool changed = !first && *lastState_ != state;
    lastState_ = state;
    showState();
    if (changed && state.kind == ConnectionsModel::State::Kind::loaded && !state.connections.empty()) {
        model_.onboarding().tick("assistant", "");
    }
}

void ConnectView::showState() {
    auto* body = static_cast<QVBoxLayout*>(connectedBody_->layout());
    while (QLayoutItem* item = body->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    disconnectButtons_.clear();
    tryAgain_ = nullptr;
    const ConnectionsModel::State& state = connections_->state();
    const QColor tone = secondary();
    switch (state.kind) {
        case ConnectionsModel::State::Kind::loading: {
            auto* row = new QWidget;
            row->setObjectName("connectChecking");
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(8);
            line->addWidget(new settings::SettingsSpinner(tone), 0, Qt::AlignVCenter);
            line->addWidget(settings::settingsLabel(QString::fromUtf8("Checking…"), views::Fonts::system(13), tone), 0,
                            Qt::AlignVCenter);
            line->addStretch(1);
            body->addWidget(row);
            break;
        }
        case ConnectionsModel::State::Kind::loaded:
            if (state.connections.empty()) {
                body->addWidget(new settings::SettingsNote("No assistant is connected yet.", tone));
            }
            for (const ConnectionsModel::Connection& connection : state.connections) {
                QPushButton* button = settings::settingsButton("Disconnect");
                connect(button, &QPushButton::clicked, this, [this, connection] {
                    keep(connections_->revoke(connection, token()));
                });
                disconnectButtons_[connection.id] = button;
                std::optional<QString> detail;
                if (connection.since) {
                    detail = qt(sinceText(*connection.since, environment_.locale, environment_.timeZone));
                }
                body->addWidget(new settings::SettingsRow(oneLine(connection.client), detail, button));
            }
            break;
        case ConnectionsModel::State::Kind::failed:
            body->addWidget(new settings::SettingsNote(qt(state.message), tone));
            tryAgain_ = settings::settingsButton("Try Again");
            connect(tryAgain_, &QPushButton::clicked, this, [this] { load(); });
            auto* holder = new QWidget;
            auto* line = new QHBoxLayout(holder);
            line->setContentsMargins(0, 0, 0, 0);
            line->addWidget(tryAgain_);
            line->addStretch(1);
            body->addWidget(holder);
            break;
    }
    showRevoking();
}

void ConnectView::showRevoking() {
    const std::set<std::string>& revoking = connections_->revoking();
    for (const auto& [id, button] : disconnectButtons_) {
        button->setEnabled(!revoking.count(id));
    }
}

void ConnectView::open(const std::string& word) {
    QUrl url = backend_->connectPageURL();
    if (url.isEmpty()) {
        return;
    }
    url.setFragment(qt(word));
    openURL(url);
}

void ConnectView::openURL(const QUrl& url) {
    if (url.isEmpty() || !url.isValid()) {
        return;
    }
    opener_->open(url);
}

void ConnectView::copy() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(backend_->mcpServerURL().toString(QUrl::FullyEncoded));
    copied_ = true;
    copyButton_->setText("Copied");
    keep(turnBackAfterCopy());
}

Task<void> ConnectView::turnBackAfterCopy() {
    const auto guard = lifetime_.guard();
    auto wait = platform::sleepFor(copiedFor, copyTimers_.token(), model_.clock());
    co_await std::move(wait);  // ended early or not, the label turns back
    if (!guard) {
        co_return;
    }
    copied_ = false;
    copyButton_->setText("Copy");
}

std::string ConnectView::sinceText(platform::Clock::WallTime since, const std::string& locale,
                                   const std::string& timeZone) {
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, where));
    if (!format) {
        return "Connected";
    }
    if (!timeZone.empty()) {
        format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    }
    icu::UnicodeString text;
    format->format(static_cast<UDate>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch()).count()),
                   text);
    std::string out;
    text.toUTF8String(out);
    return "Connected " + out;
}

QString ConnectView::oneLine(const std::string& text) {
    QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (QChar& c : line) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029) {
            c = QChar(' ');
        }
    }
    return line;
}

}  // namespace dorediz::connect
