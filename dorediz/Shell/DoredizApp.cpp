#include "dorediz/Shell/DoredizApp.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSessionManager>
#include <QVBoxLayout>
#include <QWindow>

#include "dorediz/Calls/Views/CallReminderFloatingPanel.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/LauncherBadge.h"
#include "dorediz/Model/QtAppEvents.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Onboarding/Practice/Views/PracticeCallView.h"
#include "dorediz/Onboarding/Views/SetupChecklist.h"
#include "dorediz/Program/AppServices.h"
#include "dorediz/Program/InstanceDoor.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Shell/AppMenus.h"
#include "dorediz/Shell/AppShell.h"
#include "dorediz/Shell/ClipboardPasteboard.h"
#include "dorediz/Shell/MainWindow.h"
#include "dorediz/Shell/ShellWindows.h"
#include "dorediz/Shell/TitleBarArea.h"
#include "dorediz/Shell/WindowVisibilityReporter.h"
#include "dorediz/Support/FeedbackModel.h"
#include "dorediz/Surfaces/FloatingWidgetPanel.h"
#include "dorediz/Surfaces/X11HotKeys.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Upkeep/SystemExtensionManager.h"
#include "dorediz/Upkeep/UpdaterModel.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Widget/WidgetView.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/desktop/WindowList.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/Defaults.h"
#include "platform/system/Log.h"

namespace dorediz::shell {

using model::AppModel;

namespace {

platform::Log& logger() {
    static platform::Log log(std::string(AppModel::bundleID), "App");
    return log;
}

}  // namespace

DoredizApp::DoredizApp(platform::SingleInstance& primary, Launch launch) {
    platform::MainThread::assertCurrent("DoredizApp");
    QApplication::setQuitOnLastWindowClosed(false);
    // A quit that comes from the toolkit itself (the session manager's last word) is still
    // reported, though it cannot wait for telemetry. Connected first: the model stops after.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [this] {
        if (!quitting_) {
            quitting_ = true;
            tasks_.push_back(appDelegate_->applicationShouldTerminate(QuitRequest::sessionEnd));
        }
    });
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp,
                     [this](QSessionManager&) { appDelegate_->sessionEnding(); });

    mainWindow_ = std::make_unique<MainWindow>();
    windows_ = std::make_unique<ShellWindows>(*mainWindow_);
    appEvents_ = std::make_unique<model::QtAppEvents>();
    appEvents_->onSignal = [this](int) { quit(QuitRequest::signal); };

    // The delegate first, then the model, then the updater the model owns.
    AppDelegate::Environment delegate;
    delegate.activate = [this](std::int32_t pid) { return services_ && services_->windowList().activate(pid); };
    appDelegate_ = std::make_unique<AppDelegate>(std::move(delegate));
    appDelegate_->applicationWillFinishLaunching();

    program::AppServices::Parts parts;
    parts.windows = windows_.get();
    parts.appEvents = appEvents_.get();
    badge_ = std::make_unique<model::LauncherBadge>("com.revudizer.dorediz.desktop");
    parts.badge = badge_.get();
    parts.hotKeys = std::make_unique<surfaces::X11HotKeys>();
    // The call widget: each presentation of its panel shows a new view over the model.
    parts.makeWidgetPanel = [this](platform::Defaults& defaults) -> std::unique_ptr<model::WidgetPanelControl> {
        auto panel = std::make_unique<surfaces::FloatingWidgetPanel>(defaults, nullptr);
        surfaces::FloatingWidgetPanel* made = panel.get();
        made->setViewFactory([this, made]() -> std::unique_ptr<QWidget> {
            return std::make_unique<widget::WidgetView>(model(), made->controller());
        });
        return panel;
    };
    parts.reminderPanel = [](platform::Defaults& defaults) -> std::unique_ptr<calls::CallReminderPanel> {
        return std::make_unique<calls::CallReminderFloatingPanel>(defaults);
    };
    static ClipboardPasteboard clipboard;
    parts.pasteboard = &clipboard;
    // The tour's staged agenda follows the desktop's reduce-motion setting.
    parts.reduceMotion = [] { return views::Accessibility::shared().reduceMotion(); };
    // An installed update's relaunch quits as the app's own quit commands do.
    parts.quitForUpdate = [this] { quit(QuitRequest::command); };
    parts.sampleCues = true;
    services_ = std::make_unique<program::AppServices>(std::move(parts));
    updater_ = model().services().updater.get();
    AppModel* model = &this->model();

    // Scene 1: the main window, whose visibility the model follows.
    mainWindow_->onWillClose = [this] {
        if (appEvents_->onWindowWillClose) {
            appEvents_->onWindowWillClose(MainWindow::identifier);
        }
    };
    reporter_ = new WindowVisibilityReporter(*mainWindow_, [model](bool visible) { model->setWindowVisible(visible); });
    // The window's content: the first-run screens until the tour is done, then the shell (the
    // rail, the camera banners and the page the model shows).
    QWidget* root = mainWindow_->centralWidget();
    auto* content = new QVBoxLayout(root);
    content->setContentsMargins(0, 0, 0, 0);
    onboarding::RootView::useDarkScheme();
    auto* tour = dynamic_cast<onboarding::OnboardingModel*>(&model->onboarding());
    if (tour) {
        root_ = new onboarding::RootView(*model, *tour, rootParts(*model));
        content->addWidget(root_);
    } else {
        content->addWidget(makeShell(*model));
    }
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            appEvents_->becameActive();
        }
    });
    // The menu bar, and scene 2: the tray item, from launch on.
    AppMenus::Sources menus;
    menus.model = model;
    if (auto* updates = dynamic_cast<upkeep::UpdaterModel*>(updater_)) {
        menus.canCheckForUpdates = &updates->canCheckForUpdates;
        menus.checkForUpdates = [this, updates] {
            // A package-managed install says so in the window, without waiting for an answer.
            if (const std::optional<std::string> note = updates->checkForUpdates()) {
                auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Check for Updates"),
                                            QString::fromStdString(*note), QMessageBox::Ok, mainWindow_.get());
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->setWindowModality(Qt::NonModal);
                box->show();
            }
        };
    }
    menus.isAdmin = &services_->feedback().isAdmin;
    session::AgentSession* session = &services_->session();
    menus.agentChanges.push_back([session](std::function<void()> changed) {
        return session->published.entries.subscribe([changed](const auto&) { changed(); });
    });
    menus.agentChanges.push_back([session](std::function<void()> changed) {
        return session->published.availableSnapshots.subscribe([changed](const auto&) { changed(); });
    });
    menus.about = [this, model] {
        const std::string version = model->telemetry().appVersion();
        QMessageBox::about(mainWindow_.get(), QStringLiteral("About dorediz"),
                           QStringLiteral("dorediz ") + QString::fromStdString(version));
    };
    menus.quit = [this] { quit(QuitRequest::command); };
    menus.quitting = [this] { return quitting_; };
    menus_ = std::make_unique<AppMenus>(*mainWindow_, std::move(menus));

    // Later launches and the bus.
    door_ = std::make_unique<program::InstanceDoor>(
        primary, std::string(AppModel::bundleID),
        program::InstanceDoor::Handlers{[this](std::string url) { open(std::move(url)); }, [this] { reopen(); },
                                        [this](const std::string& action) {
                                            if (action == "quit") {
                                                quit(QuitRequest::command);
                                            } else {
                                                reopen();
                                            }
                                        }});
    if (!door_->onBus()) {
        logger().notice("App: not on the session bus ({})", door_->busError());
    }

    appDelegate_->applicationDidFinishLaunching(launch.atLogin);
    if (!model->launchedHidden()) {
        mainWindow_->open();
    }
    tellOfSettingsSetAside();
    if (launch.url) {
        // After the account's restore, which the launch has started: a callback may finish a
        // sign-in that the restore must not overwrite.
        auto url = std::make_shared<std::optional<std::string>>(std::move(launch.url));
        subscriptions_.push_back(model->account.subscribe([this, url](const model::AccountState& state) {
            if (state.kind != model::AccountState::Kind::restoring && *url) {
                std::string address = std::move(**url);
                url->reset();
                platform::MainThread::post([this, address = std::move(address)]() mutable { open(std::move(address)); });
            }
        }));
    }
}

DoredizApp::~DoredizApp() {
    // Later launches find no primary from here on; the model goes before the window it reaches.
    door_.reset();
    subscriptions_.clear();
    tasks_.clear();
    menus_.reset();
    if (reporter_) {
        reporter_->onChange = nullptr;
    }
    // The root's pages and the shell observe the model's services.
    delete root_;
    root_ = nullptr;
    delete shell_;
    services_.reset();
    appDelegate_.reset();
    appEvents_.reset();
    windows_.reset();
    mainWindow_.reset();
}

void DoredizApp::tellOfSettingsSetAside() {
    const std::vector<std::filesystem::path> copies = platform::Defaults::movedAside();
    if (copies.empty()) {
        return;
    }
    // Once a launch, without waiting for an answer: the app is already running on defaults.
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8(settingsSetAsideTitle),
                                QString::fromStdString(settingsSetAsideText(copies.back())), QMessageBox::Ok,
                                mainWindow_.get());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

std::string DoredizApp::settingsSetAsideText(const std::filesystem::path& copy) {
    return "dorediz could not read its settings file, so it started with the default settings. Your "
           "cues and your sign-in are not affected. The unreadable file is kept as " +
           copy.string() + ".";
}

QWidget* DoredizApp::makeShell(model::AppModel& model) {
    auto* shell = new AppShell(model, AppShell::Parts{});
    shell_ = shell;
    return shell;
}

onboarding::RootView::Parts DoredizApp::rootParts(model::AppModel& model) {
    onboarding::RootView::Parts parts;
    parts.shell = [this, &model] { return makeShell(model); };
    onboarding::OnboardingView::Parts& tour = parts.onboarding;
    if (auto* manager = dynamic_cast<upkeep::SystemExtensionManager*>(&model.extensionManager())) {
        tour.checklist = [manager](model::AppModel& m, onboarding::OnboardingModel& o) -> QWidget* {
            return new onboarding::SetupChecklist(m, o, *manager);
        };
    }
    tour.practiceCall = [](model::AppModel& m, onboarding::OnboardingModel& o,
                           practice::PracticeCallModel& call) -> QWidget* {
        return new practice::PracticeCallView(m, o, call, dynamic_cast<upkeep::PreviewEngine*>(&m.preview()));
    };
    tour.titleBar = [](QWidget& bar) { TitleBarArea::behind(bar); };
    return parts;
}

AppModel& DoredizApp::model() {
    return services_->model();
}

void DoredizApp::open(std::string url) {
    if (url.size() > platform::SingleInstance::maxURLBytes) {
        logger().error("App: dropped a {}-byte address", url.size());
        return;
    }
    model().handleOpenURL(url);
}

void DoredizApp::reopen() {
    const bool visible = reporter_ && reporter_->lastReported().value_or(false);
    // Launching a running app activates it, as a dock would; the delegate then opens the
    // window when none can be seen.
    if (visible) {
        mainWindow_->bringForward();
    }
    appDelegate_->applicationShouldHandleReopen(visible);
}

void DoredizApp::quit(QuitRequest request) {
    if (quitting_) {
        return;
    }
    quitting_ = true;
    tasks_.push_back(quitThenEnd(request));
}

void DoredizApp::endWithoutDisplay(const std::string& reason) {
    logger().error("App: {}; saving and ending", reason);
    if (!quitting_) {
        quitting_ = true;
        tasks_.push_back(appDelegate_->applicationShouldTerminate(QuitRequest::signal));
    }
    appEvents_->terminate();
}

void DoredizApp::hideEverything() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) {
            widget->hide();
        }
    }
    // Windows of no widget (a dialog of the platform, a video surface) go too.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible()) {
            window->hide();
        }
    }
}

platform::Task<void> DoredizApp::quitThenEnd(QuitRequest request) {
    // The report is made as the quit starts, while the window is as the person left it; the
    // telemetry flush that follows may take its whole limit, with nothing left on screen.
    platform::Task<void> reported = appDelegate_->applicationShouldTerminate(request);
    hideEverything();
    co_await reported;
    QCoreApplication::quit();
}

}  // namespace dorediz::shell
