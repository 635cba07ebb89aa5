// screen-host --screen NAME --workspace DIR [--model-url URL]: one screen of the app in a window
// of its own, over the program's application model with its real services, the agent session
// on the workspace folder DIR and the overlay engine, which the app's launch sequence starts.
// URL takes the agent's turns instead of the backend's. It hosts the screens until the main
// window exists.
//
// Screens: "overlay", the rendered overlay canvas on a frame surface with the interaction view
// over it, as the studio's stage shows it; "pill", the folded call widget's row (suggestion
// chip, change notice, call-start offer, first-call tip, pill) in a frameless window that
// stays above the others, the widget shown folded; "conversation", the conversation pane; "home-library", the Home
// screen's Decks and Cues sections in a scroll area, until the Home screen exists;
// "getting-started", Home's getting-started list over the onboarding model, and "next-calls", the
// Home screen's next-calls list over the program's next-call model, until Home builds them;
// "call-app" and "cues", the tour's call-app and cues steps, and "setup", the setup checklist in
// its scroll area, until the onboarding window exists; "practice-call", the practice call window
// over a practice call the tour starts, with the widget docked in its place; "first-run", the main
// window's root (install, splash, sign-in and tour screens) over the program's own account and
// tour, until the main window shows it.
//
// It prints "ready" once the window is shown; for "overlay" also "surface X Y WIDTH HEIGHT" (the
// canvas surface in screen coordinates) and "canvas WIDTH HEIGHT" or "canvas none" for each
// frame size shown; for all "entry SOURCE TEXT" for each change the session records (with
// " [undo]" when it can be taken back), and for "home-library" "page NAME" for each page the library
// asks the main window for (also for "next-calls"); for "getting-started" "ask-for-agenda" and
// "upload-deck" when its live and ready steps' buttons run Home's actions. Commands on standard
// input, one a line: "undo-last",
// "screenshot PATH" (a picture of the window, PNG), "pulse" (the pill's pulse, pill only),
// "quit" (also at the input's end, and on SIGTERM).
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QScrollArea>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "DoredizAgent/Chat/ChangeLog.h"
#include "dorediz/Calls/Views/NextCallList.h"
#include "dorediz/Conversation/ConversationView.h"
#include "dorediz/Home/GettingStartedList.h"
#include "dorediz/Home/HomeLibrary.h"
#include "dorediz/Onboarding/Views/CallAppStep.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Onboarding/Practice/Views/PracticeCallView.h"
#include "dorediz/Onboarding/Views/CuesStep.h"
#include "dorediz/Onboarding/Views/SetupChecklist.h"
#include "dorediz/Onboarding/Views/RootView.h"
#include "dorediz/OverlayView/OverlayCanvasModel.h"
#include "dorediz/OverlayView/OverlayInteractionView.h"
#include "dorediz/OverlayView/StageInput.h"
#include "dorediz/Program/AppServices.h"
#include "dorediz/Program/InputLines.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Surfaces/FloatingWidgetPanel.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Widget/PillRow.h"
#include "dorediz/Widget/WidgetView.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Theme.h"
#include "platform/system/CommandLine.h"

namespace {

namespace fs = std::filesystem;
using dorediz::overlayview::OverlayCanvasModel;
using dorediz::overlayview::OverlayInteractionView;

constexpr const char* usage =
    "usage: screen-host --screen NAME --workspace DIR [--model-url URL]\n"
    "One screen of the app in a window, over the application model and the agent session.\n"
    "Screens: overlay, pill, conversation, home-library, getting-started, call-app, cues, next-calls,\n"
    "setup, practice-call, first-run.\n";

int signalPipe[2] = {-1, -1};

void say(const std::string& line) {
    std::cout << line << std::endl;
}

// A screen's window; it says when it is first on screen.
class ScreenWindow : public QWidget {
  public:
    // Called once, after the window's first paint (it is on screen then).
    std::function<void()> onFirstPaint;

  protected:
    void paintEvent(QPaintEvent*) override {
        if (auto first = std::exchange(onFirstPaint, nullptr)) {
            QMetaObject::invokeMethod(this, std::move(first), Qt::QueuedConnection);
        }
    }
};

// The studio stage's canvas: the frame surface, and the interaction view over it.
class OverlayScreen : public ScreenWindow {
  public:
    explicit OverlayScreen(dorediz::model::Drawing& drawing) {
        setWindowTitle("Dorediz");
        resize(960, 540);
        surface_ = new dorediz::surfaces::FrameSurfaceView(this);
        surface_->setCornerRadius(12);
        surface_->setDisplay(&canvas_.display());
        interaction_ = new OverlayInteractionView(false, &drawing, this);
        interaction_->setSelection(stage_);
        interaction_->raise();
        drawingActive_ = drawing.active.subscribe([this](const bool& on) { interaction_->setDrawingActive(on); });
        frameSize_ = canvas_.frameSize.subscribe([](const std::optional<QSizeF>& size) {
            say(size ? "canvas " + std::to_string(int(size->width())) + " " + std::to_string(int(size->height()))
                     : std::string("canvas none"));
        });
        canvas_.setActive(true);
    }
    QRect surfaceOnScreen() const {
        return {surface_->mapToGlobal(QPoint(0, 0)), surface_->size()};
    }

  protected:
    void resizeEvent(QResizeEvent*) override {
        surface_->setGeometry(rect());
        interaction_->setGeometry(rect());
    }

  private:
    OverlayCanvasModel canvas_;
    dorediz::surfaces::FrameSurfaceView* surface_ = nullptr;
    OverlayInteractionView* interaction_ = nullptr;
    std::shared_ptr<dorediz::overlayview::StageInput> stage_ =
        std::make_shared<dorediz::overlayview::PaintedPixelsInput>();
    dorediz::model::Subscription drawingActive_;
    dorediz::model::Subscription frameSize_;
};

// The folded widget's row in a frameless window of its own, sized to the row.
class PillScreen : public QWidget {
  public:
    PillScreen(dorediz::model::AppModel& model, dorediz::session::AgentSession& session)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setWindowTitle("Dorediz");
        setAttribute(Qt::WA_TranslucentBackground);
        row_ = new dorediz::widget::PillRow(model, session, model.nextCall(), this);
        resize(row_->sizeHint());
        watching_ = model.firstCallTip.subscribe([this](const auto&) { resize(row_->sizeHint()); });
    }

  protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) {
            resize(row_->sizeHint());
        }
        return QWidget::event(event);
    }

  private:
    dorediz::widget::PillRow* row_;
    dorediz::model::Subscription watching_;
};

// The conversation pane beside where the stage would be.
class ConversationScreen : public ScreenWindow {
  public:
    ConversationScreen(dorediz::session::AgentSession& session, dorediz::support::FeedbackModel& feedback) {
        setWindowTitle("Dorediz");
        resize(420, 720);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        dorediz::conversation::ConversationView::Environment env;
        env.driveImport = session.driveImport();
        layout->addWidget(new dorediz::conversation::ConversationView(session, &feedback, false, std::move(env), this));
    }
};

// The Home library's two sections in a scroll area, over the window's colour.
class HomeLibraryScreen : public QScrollArea {
  public:
    HomeLibraryScreen(dorediz::session::AgentSession& session, dorediz::model::AppModel& model) {
        setWindowTitle("Dorediz");
        resize(900, 700);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, dorediz::views::Theme::window());
        setPalette(palette);
        setAutoFillBackground(true);
        auto* library = new dorediz::home::HomeLibrary(session, [&model](dorediz::model::AppPage page) {
            model.show(page);
            say(std::string("page ") + (page == dorediz::model::AppPage::studio ? "studio" : "other"));
        });
        library->setContentsMargins(24, 24, 24, 24);
        library->installEventFilter(this);
        setWidget(library);
    }
    std::function<void()> onFirstPaint;

  protected:
    // The library's first paint: the window is on screen then.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            if (auto first = std::exchange(onFirstPaint, nullptr)) {
                QMetaObject::invokeMethod(this, std::move(first), Qt::QueuedConnection);
            }
        }
        return QScrollArea::eventFilter(watched, event);
    }
};

// The getting-started list as Home will place it, on the window's colour.
class GettingStartedScreen : public ScreenWindow {
  public:
    GettingStartedScreen(dorediz::model::AppModel& model, dorediz::onboarding::OnboardingModel& onboarding,
                         dorediz::session::AgentSession& session) {
        setWindowTitle("Dorediz");
        resize(1100, 640);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, dorediz::views::Theme::window());
        setPalette(palette);
        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->addWidget(new dorediz::home::GettingStartedList(
            model, onboarding, session, [] { say("ask-for-agenda"); }, [] { say("upload-deck"); }, {}, this));
        layout->addStretch(1);
    }
};

// The tour's call-app step, as the onboarding window shows it at that stage.
class CallAppScreen : public ScreenWindow {
  public:
    CallAppScreen(dorediz::model::AppModel& model, dorediz::onboarding::OnboardingModel& onboarding) {
        setWindowTitle("Dorediz");
        resize(460, 760);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new dorediz::onboarding::CallAppStep(model, onboarding, this));
    }
};

// The tour's cues step beside where the camera picture would be.
class CuesScreen : public ScreenWindow {
  public:
    explicit CuesScreen(dorediz::onboarding::OnboardingModel& tour) {
        setWindowTitle("Dorediz");
        resize(440, 760);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        tour.resume();
        layout->addWidget(new dorediz::onboarding::CuesStep(tour, dorediz::platform::Clock::system(), this));
    }
};

// The setup checklist in a scroll area, as the onboarding window shows it at the setup stage.
class SetupScreen : public ScreenWindow {
  public:
    SetupScreen(dorediz::model::AppModel& model, dorediz::onboarding::OnboardingModel& onboarding,
                dorediz::upkeep::SystemExtensionManager& manager) {
        setWindowTitle("Dorediz");
        resize(480, 820);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, dorediz::views::Theme::window());
        setPalette(palette);
        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The checklist scrolls its rows itself, above its foot.
        layout->addWidget(new dorediz::onboarding::SetupChecklist(model, onboarding, manager));
    }
};

// The practice call window over a practice call the tour starts; it prints "widget-box X Y WIDTH
// HEIGHT" (the docking box in screen coordinates) each time the box changes.
class PracticeCallScreen : public ScreenWindow {
  public:
    PracticeCallScreen(dorediz::model::AppModel& model, dorediz::onboarding::OnboardingModel& tour) {
        setWindowTitle("Dorediz");
        resize(1280, 800);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        tour.startPractice();
        auto* preview = dynamic_cast<dorediz::upkeep::PreviewEngine*>(&model.preview());
        view_ = new dorediz::practice::PracticeCallView(model, tour, *tour.practice(), preview, this);
        layout->addWidget(view_);
        view_->widgetBox()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == view_->widgetBox() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
            QMetaObject::invokeMethod(this, [this] { tellBox(); }, Qt::QueuedConnection);
        }
        return ScreenWindow::eventFilter(watched, event);
    }

  private:
    void tellBox() {
        QWidget* box = view_->widgetBox();
        if (!box->isVisible()) {
            return;
        }
        const QPoint at = box->mapToGlobal(QPoint(0, 0));
        const std::string told = "widget-box " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " " +
                                 std::to_string(box->width()) + " " + std::to_string(box->height());
        if (told != told_) {
            told_ = told;
            say(told);
        }
    }

    dorediz::practice::PracticeCallView* view_ = nullptr;
    std::string told_;
};

// The main window's root at the window's smallest size.
class FirstRunScreen : public ScreenWindow {
  public:
    FirstRunScreen(dorediz::model::AppModel& model, dorediz::onboarding::OnboardingModel& tour) {
        setWindowTitle("dorediz");
        resize(1180, 640);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* root = new dorediz::onboarding::RootView(model, tour, {}, this);
        // The root is opaque over the whole window, which so never paints itself.
        root->installEventFilter(this);
        layout->addWidget(root);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            if (auto first = std::exchange(onFirstPaint, nullptr)) {
                QMetaObject::invokeMethod(this, std::move(first), Qt::QueuedConnection);
            }
        }
        return ScreenWindow::eventFilter(watched, event);
    }
};

// Home's next-calls list, over the window's colour; it says which page the list asks for.
class NextCallsScreen : public ScreenWindow {
  public:
    NextCallsScreen(dorediz::model::AppModel& model, dorediz::calls::NextCallModel& next) {
        setWindowTitle("Dorediz");
        resize(760, 560);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, dorediz::views::Theme::window());
        setPalette(palette);
        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->addWidget(new dorediz::calls::NextCallList(model, next));
        layout->addStretch(1);
        page_ = model.page.subscribe([first = true](dorediz::model::AppPage page) mutable {
            if (!std::exchange(first, false)) {
                say(std::string("page ") + std::string(dorediz::model::rawValue(page)));
            }
        });
    }

  private:
    dorediz::model::Subscription page_;
};

// The commands on standard input.
class Commands {
  public:
    static constexpr std::size_t maxLine = 4096;

    Commands(dorediz::session::AgentSession& session, QWidget& window, dorediz::model::AppModel* pill = nullptr)
        : session_(session), window_(window), pill_(pill),
          input_(maxLine, [this](const std::string& line) { run(line); }) {}

  private:
    void run(const std::string& command) {
        if (command == "undo-last") {
            session_.undoLast();
        } else if (command.rfind("screenshot ", 0) == 0) {
            screenshot(fs::path(command.substr(11)));
        } else if (command == "pulse" && pill_) {
            pill_->pulsePill();
        } else if (command == "quit") {
            QCoreApplication::quit();
        } else {
            std::cerr << "screen-host: unknown command\n";
        }
    }
    void screenshot(const fs::path& path) {
        const QImage picture = window_.grab().toImage();
        const fs::path temporary = path.string() + ".tmp";
        std::error_code error;
        if (!picture.save(QString::fromStdString(temporary.string()), "PNG") ||
            (fs::rename(temporary, path, error), error)) {
            fs::remove(temporary, error);
            std::cerr << "screen-host: could not save the picture\n";
            return;
        }
        say("screenshot " + path.string());
    }

    dorediz::session::AgentSession& session_;
    QWidget& window_;
    dorediz::model::AppModel* pill_;
    dorediz::program::InputLines input_;
};

}  // namespace

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine("screen-host", usage);
    commandLine.answerStandardOptions(argc, argv);
    std::optional<std::string> screen;
    std::optional<fs::path> workspace;
    QUrl modelURL;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--screen" && i + 1 < argc) {
            screen = argv[++i];
        } else if (argument == "--workspace" && i + 1 < argc) {
            workspace = fs::path(argv[++i]);
        } else if (argument == "--model-url" && i + 1 < argc) {
            modelURL = QUrl(QString::fromUtf8(argv[++i]));
            if (!modelURL.isValid() || (modelURL.scheme() != "http" && modelURL.scheme() != "https")) {
                return commandLine.wrong();
            }
        } else {
            return commandLine.wrong();
        }
    }
    if ((screen != "overlay" && screen != "pill" && screen != "conversation" && screen != "home-library" &&
         screen != "getting-started" && screen != "call-app" && screen != "cues" && screen != "next-calls" &&
         screen != "setup" && screen != "practice-call" && screen != "first-run") ||
        !workspace || workspace->empty()) {
        return commandLine.wrong();
    }
    // The session finds its workspace as the app does, before anything asks for it.
    ::setenv("DOREDIZ_WORKSPACE", fs::absolute(*workspace).c_str(), 1);

    QApplication app(argc, argv);
    dorediz::program::AppServices::Parts parts;
    parts.agentTurnURL = modelURL;
    parts.reduceMotion = [] { return dorediz::views::Accessibility::shared().reduceMotion(); };
    // The practice call docks the real call widget, as the app makes it.
    dorediz::model::AppModel* widgetModel = nullptr;
    if (screen == "practice-call") {
        parts.makeWidgetPanel =
            [&widgetModel](dorediz::platform::Defaults& defaults) -> std::unique_ptr<dorediz::model::WidgetPanelControl> {
            auto panel = std::make_unique<dorediz::surfaces::FloatingWidgetPanel>(defaults, nullptr);
            dorediz::surfaces::FloatingWidgetPanel* made = panel.get();
            made->setViewFactory([&widgetModel, made]() -> std::unique_ptr<QWidget> {
                return std::make_unique<dorediz::widget::WidgetView>(*widgetModel, made->controller());
            });
            return panel;
        };
    }
    dorediz::program::AppServices services(std::move(parts));
    dorediz::model::AppModel& model = services.model();
    widgetModel = &model;
    dorediz::session::AgentSession& session = services.session();

    // Each change the session records, once; the log's earlier entries are not news.
    auto shown = std::make_shared<std::optional<std::set<std::string>>>();
    const dorediz::model::Subscription entries = session.published.entries.subscribe(
        [shown](const std::vector<dorediz::agent::ConversationEntry>& all) {
            const bool first = !shown->has_value();
            if (first) {
                shown->emplace();
            }
            for (const auto& entry : all) {
                if ((*shown)->insert(entry.id).second && !first && dorediz::agent::ChangeLog::isChange(entry)) {
                    std::string text = entry.text;
                    std::replace(text.begin(), text.end(), '\n', ' ');
                    say("entry " + entry.source.value_or("agent") + " " + text + (entry.undo ? " [undo]" : ""));
                }
            }
        });

    // The app's launch: the engine starts the overlay host, the session composes the page.
    model.launch(/*atLogin=*/false);
    std::unique_ptr<QWidget> window;
    if (screen == "pill") {
        model.showWidget(/*folded=*/true, /*automatic=*/false, dorediz::model::WidgetOpenSource::button);
        window = std::make_unique<PillScreen>(model, session);
        window->move(40, 40);
    } else if (screen == "home-library") {
        auto home = std::make_unique<HomeLibraryScreen>(session, model);
        home->onFirstPaint = [] { say("ready"); };
        home->move(0, 0);
        window = std::move(home);
    } else if (screen == "getting-started") {
        auto* onboarding = dynamic_cast<dorediz::onboarding::OnboardingModel*>(&model.onboarding());
        if (!onboarding) {
            std::cerr << "screen-host: the app has no onboarding model\n";
            return 1;
        }
        auto list = std::make_unique<GettingStartedScreen>(model, *onboarding, session);
        list->onFirstPaint = [] { say("ready"); };
        list->move(0, 0);
        window = std::move(list);
    } else if (screen == "call-app") {
        auto* onboarding = dynamic_cast<dorediz::onboarding::OnboardingModel*>(&model.onboarding());
        if (!onboarding) {
            std::cerr << "screen-host: the program has no onboarding model\n";
            return 1;
        }
        auto step = std::make_unique<CallAppScreen>(model, *onboarding);
        step->onFirstPaint = [] { say("ready"); };
        step->move(0, 0);
        window = std::move(step);
    } else if (screen == "cues") {
        auto* tour = dynamic_cast<dorediz::onboarding::OnboardingModel*>(&model.onboarding());
        if (!tour) {
            std::cerr << "screen-host: the app has no onboarding model\n";
            return 1;
        }
        auto cues = std::make_unique<CuesScreen>(*tour);
        cues->onFirstPaint = [] { say("ready"); };
        cues->move(0, 0);
        window = std::move(cues);
    } else if (screen == "setup") {
        auto* tour = dynamic_cast<dorediz::onboarding::OnboardingModel*>(&model.onboarding());
        auto* manager = dynamic_cast<dorediz::upkeep::SystemExtensionManager*>(&model.extensionManager());
        if (!tour || !manager) {
            std::cerr << "screen-host: the program has no onboarding model or camera service manager\n";
            return 1;
        }
        auto checklist = std::make_unique<SetupScreen>(model, *tour, *manager);
        checklist->onFirstPaint = [] { say("ready"); };
        checklist->move(0, 0);
        window = std::move(checklist);
    } else if (screen == "practice-call") {
        auto* tour = dynamic_cast<dorediz::onboarding::OnboardingModel*>(&model.onboarding());
        if (!tour) {
            std::cerr << "screen-host: the app has no onboarding model\n";
            return 1;
        }
        auto call = std::make_unique<PracticeCallScreen>(model, *tour);
        call->onFirstPaint = [] { say("ready"); };
        call->move(0, 0);
        window = std::move(call);
    } else if (screen == "first-run") {
        auto* tour = dynamic_cast<dorediz::onboarding::OnboardingModel*>(&model.onboarding());
        if (!tour) {
            std::cerr << "screen-host: the app has no onboarding model\n";
            return 1;
        }
        dorediz::onboarding::RootView::useDarkScheme();
        auto root = std::make_unique<FirstRunScreen>(model, *tour);
        root->onFirstPaint = [] { say("ready"); };
        root->move(0, 0);
        window = std::move(root);
    } else if (screen == "next-calls") {
        auto list = std::make_unique<NextCallsScreen>(model, services.nextCall());
        list->onFirstPaint = [] { say("ready"); };
        list->move(0, 0);
        window = std::move(list);
    } else if (screen == "overlay") {
        auto overlay = std::make_unique<OverlayScreen>(model.drawing());
        OverlayScreen* canvas = overlay.get();
        overlay->onFirstPaint = [canvas] {
            const QRect surface = canvas->surfaceOnScreen();
            say("surface " + std::to_string(surface.x()) + " " + std::to_string(surface.y()) + " " +
                std::to_string(surface.width()) + " " + std::to_string(surface.height()));
            say("ready");
        };
        overlay->move(0, 0);
        window = std::move(overlay);
    } else {
        if (!session.driveImport()) {
            std::cerr << "screen-host: the session has no Drive import\n";
            return 1;
        }
        auto pane = std::make_unique<ConversationScreen>(session, services.feedback());
        pane->onFirstPaint = [] { say("ready"); };
        pane->move(0, 0);
        window = std::move(pane);
    }
    window->show();
    Commands commands(session, *window, screen == "pill" ? &model : nullptr);

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        std::signal(SIGTERM, [](int) { [[maybe_unused]] auto n = ::write(signalPipe[1], "x", 1); });
        std::signal(SIGINT, [](int) { [[maybe_unused]] auto n = ::write(signalPipe[1], "x", 1); });
    }
    QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    if (screen == "pill") {
        QMetaObject::invokeMethod(window.get(), [] { say("ready"); }, Qt::QueuedConnection);
    }

    const int status = QApplication::exec();
    window.reset();
    // The app's will-terminate: the engine off (the host asked to shut down), the session stopped.
    window.reset();
    model.stop();
    return status;
}
