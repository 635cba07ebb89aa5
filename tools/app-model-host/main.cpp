// app-model-host [--ca FILE] [--google ORIGIN] [--replay FILE] [--print-telemetry]
// [--gapplication-service] [--launch] [URL]: a headless app. It owns an application model with
// its placeholders, the real sign-in (the keyring through the Secret Service, the backend
// table of DOREDIZ_BACKEND), the agent session, the listening session and the overlay engine,
// and is the one instance of the
// session: a later launch hands its URL over the instance socket and exits at once, and
// launchers that activate over D-Bus hand it over "com.revudizer.dorediz". With --launch it
// runs the app's launch sequence (the engine starts dorediz-overlay from beside this program,
// the session composes the overlay page) and the stop sequence when it quits.
//
// It prints one line per account change ("account signedIn UID EMAIL", "account signedOut",
// "message TEXT", "main window") and takes commands on standard input, one a line:
// "sign-in PROVIDER", "sign-out", "delete-account", "connect-calendar", "quit" (also at the
// input's end). The calendar connection prints "calendar PHASE COUNT" on each change; the Drive
// import's phases are printed too ("drive picking", "drive fetching TEXT", "drive failed TEXT",
// "drive idle"), "drive deck" and "drive attach" start a pick, and "drive share-sheets" and
// "drive skip-sheets" answer the offer of a deck's chart numbers. What the import hands the
// session is printed as "agent send TEXT" and "agent stored PATH" for each file it keeps in the
// workspace. The feedback conversation
// with the builder takes "feedback open", "feedback close" and "feedback send TEXT", and prints
// "feedback message FROM TEXT" for each message it has not shown yet, "feedback unread N",
// "feedback sent" and "feedback error TEXT". "listen start" and "listen stop" start and stop
// listening as the menu entry does; each change of the listening status is printed
// ("listening idle", "listening starting", "listening live HEALTH", "listening failed TEXT").
// "kept" prints the recorded calls kept on this computer as "kept CALLS BYTES".
// --replay makes every listening run read FILE instead of the microphone and the call's audio.
// The agent session (started by its first command) takes "send TEXT", "undo-last", "hide ID"
// and "show ID", and prints each change it records as "entry SOURCE TEXT" (SOURCE "agent"
// for the agent's own).
// --ca trusts the test authorities in FILE; --google sends the calendar's and Drive's requests
// to ORIGIN (a Google stand-in); --print-telemetry prints each telemetry event as "telemetry
// NAME JSON" instead of sending it. Fetched Drive files are handed to a console agent that
// prints "agent send TEXT" and "agent stored PATH". URLs are never printed.
// The next call: "calendar connect PLACE" (sign_in, step, home, settings), "rows" (one "row ID
// TITLE prepared ITEM" line each, then "rows end"), "prepare [CALL]" (a row's call by id or
// title), "source SOURCE", "send-file PATH", "offer" and "show-offer"; the guide, the prepared
// list, the offer and the flow's open state and problem are printed as they change ("guide
// PHASE [TEXT] [made KIND:ID] [closed]", "prepared KIND:ID@TITLE ...", "offer NAME|none").
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "DoredizAgent/Chat/ChangeLog.h"
#include "DoredizAgent/Google/GoogleHosts.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Calls/CalendarConnect.h"
#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Program/AppServices.h"
#include "dorediz/Program/ExtraAuthorities.h"
#include "dorediz/Program/InputLines.h"
#include "dorediz/Program/Relaunch.h"
#include "dorediz/Program/InstanceDoor.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Support/FeedbackModel.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/system/CommandLine.h"

namespace {

using dorediz::model::AccountState;
using dorediz::model::AppModel;

int signalPipe[2] = {-1, -1};

constexpr const char* usage =
    "usage: app-model-host [--ca FILE] [--google ORIGIN] [--replay FILE] [--print-telemetry] [--gapplication-service]\n"
    "       [--launch] [URL]\n"
    "A headless app over the application model; URL is handed to the running instance.\n";

void say(const std::string& line) {
    std::cout << line << std::endl;
}

std::string describe(const std::optional<dorediz::calls::NextCallModel::Guide>& guide) {
    if (!guide) {
        return "guide none";
    }
    static constexpr const char* phases[] = {"working", "asked", "failed", "ready"};
    std::string line = std::string("guide ") + phases[static_cast<int>(guide->phase.kind)];
    if (!guide->phase.text.empty()) {
        line += " " + guide->phase.text;
    }
    if (guide->made) {
        line += std::string(" made ") + std::string(dorediz::agent::NextCallMaterial::rawValue(guide->made->kind)) + ":" +
                guide->made->itemID;
    }
    return line + (guide->closed ? " closed" : "");
}

std::string describe(const AccountState& state) {
    switch (state.kind) {
        case AccountState::Kind::restoring: return "account restoring";
        case AccountState::Kind::signedOut: return "account signedOut";
        case AccountState::Kind::signedIn:
            return "account signedIn " + (state.user ? state.user->uid : std::string("?")) + " " +
                   (state.user ? state.user->email.value_or("-") : std::string("-"));
    }
    return "account ?";
}

std::string describe(const dorediz::model::ListeningSession::Status& status) {
    using Kind = dorediz::model::ListeningSession::Status::Kind;
    switch (status.kind) {
        case Kind::idle: return "listening idle";
        case Kind::starting: return "listening starting";
        case Kind::listening:
            return "listening live " + std::string(dorediz::core::rawValue(status.health));
        case Kind::failed: return "listening failed " + status.message;
    }
    return "listening ?";
}

// Stands in for the app shell's windows: bringing the main window forward is printed.
struct ConsoleWindows final : dorediz::model::Windows {
    std::vector<dorediz::model::WindowInfo> windows() const override { return {}; }
    bool isRegularApp() const override { return true; }
    void becomeRegularApp() override {}
    void activateApp() override { say("main window"); }
    void bringForward(const dorediz::model::WindowInfo&) override {}
    void clearUndo() override {}
};

// Telemetry kept on the console, for the round trips to read.
struct ConsoleTelemetry final : dorediz::model::Telemetry {
    bool started() const override { return true; }
    void send(const std::string& name, const dorediz::model::Properties& properties) override {
        say("telemetry " + name + " " + properties.dump());
    }
    bool isOrphanHelperCrash(const dorediz::model::Properties&) const override { return false; }
    void captureHostCrash(const dorediz::model::Properties&) override {}
};

// What the Drive import hands the session, copied into the session's workspace as the session
// does, and printed. (Stands in until the session takes messages itself.)
class ConsoleDriveAgent final : public dorediz::model::DriveImportAgent {
  public:
    explicit ConsoleDriveAgent(std::filesystem::path root) : workspace_(std::move(root)) {}

    void send(const std::string& text, const std::vector<std::filesystem::path>& files, bool,
              const std::optional<std::string>&) override {
        workspace_.prepare();
        say("agent send " + text);
        for (const std::filesystem::path& file : files) {
            try {
                say("agent stored " + (workspace_.filesURL() / workspace_.addFile(file)).string());
            } catch (const std::exception& e) {
                std::cerr << "app-model-host: could not add " << file.filename() << ": " << e.what() << "\n";
            }
        }
    }
    void addPictures(const std::vector<dorediz::agent::GoogleDownload::Picture>& pictures) override {
        workspace_.prepare();
        for (const auto& picture : pictures) {
            try {
                workspace_.writeFile(picture.name, picture.data);
                say("agent stored " + (workspace_.filesURL() / picture.name).string());
            } catch (const std::exception& e) {
                std::cerr << "app-model-host: could not add a picture: " << e.what() << "\n";
            }
        }
    }
    std::set<std::string> workspaceFileNames() const override {
        std::set<std::string> names;
        for (const auto& entry : workspace_.files()) {
            names.insert(entry.name);
        }
        return names;
    }

  private:
    dorediz::agent::Workspace workspace_;
};

// Standard input, a line at a time; a line longer than this is dropped whole.
class Commands {
  public:
    static constexpr std::size_t maxLine = 256;

    Commands(AppModel& model, dorediz::calls::CalendarConnect& calendar, dorediz::session::AgentSession& session,
             std::vector<dorediz::platform::Task<void>>& tasks, dorediz::calls::NextCallModel& next)
        : model_(model), calendar_(calendar), session_(session), tasks_(tasks), next_(next),
          input_(maxLine, [this](const std::string& line) { run(line); }) {}

  private:
    void run(const std::string& command) {
        if (command.rfind("sign-in ", 0) == 0) {
            if (auto provider = dorediz::account::authProvider(command.substr(8))) {
                model_.signIn(*provider);
                return;
            }
        } else if (command == "sign-out") {
            model_.signOut();
            return;
        } else if (command == "delete-account") {
            tasks_.push_back(model_.deleteAccount());
            return;
        } else if (command == "drive deck" || command == "drive attach") {
            using Purpose = dorediz::model::GoogleDriveImport::Purpose;
            if (auto* drive = dynamic_cast<dorediz::model::GoogleDriveImport*>(model_.services().driveImport.get())) {
                drive->start(command == "drive deck" ? Purpose::deck : Purpose::attach, std::nullopt);
            }
            return;
        } else if (command == "drive share-sheets" || command == "drive skip-sheets") {
            if (auto* drive = dynamic_cast<dorediz::model::GoogleDriveImport*>(model_.services().driveImport.get())) {
                if (command == "drive share-sheets") {
                    drive->shareSheets();
                } else {
                    drive->skipSheets();
                }
            }
            return;
        } else if (command == "connect-calendar") {
            calendar_.connect(dorediz::calls::CalendarConnect::Place::home);
            return;
        } else if (command.rfind("calendar connect ", 0) == 0) {
            using Place = dorediz::calls::CalendarConnect::Place;
            const std::string place = command.substr(17);
            const std::optional<Place> from = place == "sign_in"    ? std::optional<Place>(Place::signIn)
                                              : place == "step"     ? std::optional<Place>(Place::step)
                                              : place == "home"     ? std::optional<Place>(Place::home)
                                              : place == "settings" ? std::optional<Place>(Place::settings)
                                                                    : std::nullopt;
            if (from) {
                calendar_.connect(*from);
                return;
            }
        } else if (command == "rows") {
            for (const dorediz::agent::CallList::Row& row : next_.rows(model_.clock().now())) {
                say("row " + row.id() + " " + (row.call ? row.call->title : std::string("(no call)")) + " prepared " +
                    (row.prepared ? row.prepared->itemID : std::string("none")));
            }
            say("rows end");
            return;
        } else if (command == "prepare" || command.rfind("prepare ", 0) == 0) {
            // CALL is a row's call by its id or its title.
            const std::string wanted = command == "prepare" ? std::string() : command.substr(8);
            std::optional<dorediz::agent::UpcomingCall> chosen;
            for (const dorediz::agent::CallList::Row& row : next_.rows(model_.clock().now())) {
                if (!wanted.empty() && row.call && (row.call->id == wanted || row.call->title == wanted)) {
                    chosen = row.call;
                    break;
                }
            }
            if (wanted.empty() || chosen) {
                next_.prepare(chosen);
                return;
            }
        } else if (command.rfind("source ", 0) == 0) {
            if (auto source = dorediz::agent::NextCallSources::named(command.substr(7))) {
                next_.pick(*source);
                return;
            }
        } else if (command.rfind("send-file ", 0) == 0) {
            next_.send(QUrl::fromLocalFile(QString::fromStdString(command.substr(10))));
            return;
        } else if (command == "offer") {
            say(next_.offer() ? "offer " + next_.offer()->name : std::string("offer none"));
            return;
        } else if (command == "show-offer") {
            next_.showOffer();
            return;
        } else if (command == "feedback open") {
            feedback().open();
            return;
        } else if (command == "feedback close") {
            feedback().close();
            return;
        } else if (command.rfind("feedback send ", 0) == 0) {
            tasks_.push_back(sendFeedback(feedback(), command.substr(14)));
            return;
        } else if (command == "listen start") {
            model_.startListening(dorediz::model::ListenFrom::menu);
            return;
        } else if (command == "listen stop") {
            using Kind = dorediz::model::ListeningSession::Status::Kind;
            const Kind kind = model_.listening().status().kind;
            if (kind == Kind::starting || kind == Kind::listening) {
                model_.toggleListening(dorediz::model::ListenFrom::menu);
            }
            return;
        } else if (command.rfind("send ", 0) == 0 || command == "undo-last" || command.rfind("hide ", 0) == 0 ||
                   command.rfind("show ", 0) == 0) {
            if (!session_.isStarted()) {
                session_.start();
            }
            if (command == "undo-last") {
                session_.undoLast();
            } else if (command.rfind("send ", 0) == 0) {
                if (!session_.send(command.substr(5))) {
                    std::cerr << "app-model-host: nothing to send\n";
                }
            } else {
                session_.setVisible(command.substr(5), command.rfind("show ", 0) == 0);
            }
            return;
        } else if (command == "kept") {
            tasks_.push_back(printKept(model_.recorder()));
            return;
        } else if (command == "quit") {
            QCoreApplication::quit();
            return;
        }
        std::cerr << "app-model-host: unknown command\n";
    }

    static dorediz::platform::Task<void> printKept(dorediz::model::CallRecorder& recorder) {
        const dorediz::model::CallRecorder::Kept kept = co_await recorder.kept();
        say("kept " + std::to_string(kept.calls) + " " + std::to_string(kept.bytes));
    }

    dorediz::support::FeedbackModel& feedback() {
        return static_cast<dorediz::support::FeedbackModel&>(model_.feedback());
    }
    static dorediz::platform::Task<void> sendFeedback(dorediz::support::FeedbackModel& feedback,
                                                      std::string text) {
        if (co_await feedback.send(std::move(text))) {
            say("feedback sent");
        } else {
            say("feedback error " + feedback.error().value_or("(none)"));
        }
    }

    AppModel& model_;
    dorediz::calls::CalendarConnect& calendar_;
    dorediz::session::AgentSession& session_;
    std::vector<dorediz::platform::Task<void>>& tasks_;
    dorediz::calls::NextCallModel& next_;
    dorediz::program::InputLines input_;
};

dorediz::platform::Task<void> restoreThenOpen(AppModel& model, std::optional<std::string> url) {
    co_await model.restoreAccount();
    if (url) {
        model.handleOpenURL(*url);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine("app-model-host", usage);
    commandLine.answerStandardOptions(argc, argv);
    const char* ca = nullptr;
    const char* google = nullptr;
    bool service = false;
    bool launchApp = false;
    bool printTelemetry = false;
    std::optional<std::string> url;
    std::optional<std::filesystem::path> replay;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--ca" && i + 1 < argc) {
            ca = argv[++i];
        } else if (argument == "--google" && i + 1 < argc) {
            google = argv[++i];
        } else if (argument == "--replay" && i + 1 < argc) {
            replay = std::filesystem::path(argv[++i]);
        } else if (argument == "--print-telemetry") {
            printTelemetry = true;
        } else if (argument == "--gapplication-service") {
            service = true;
        } else if (argument == "--launch") {
            launchApp = true;
        } else if (!url && argument.rfind("--", 0) != 0) {
            url = argument;
            // A sign-in callback carries a one-time token: once copied, it must not stay
            // readable in this process's command line for its whole life.
            dorediz::platform::eraseArgument(argv[i]);
        } else {
            return commandLine.wrong();
        }
    }

    // First, before anything slow: a later launch lives only as long as the hand-off.
    dorediz::platform::InstanceLaunch launch =
        dorediz::platform::InstanceLaunch::decide({}, url ? std::optional<std::string_view>(*url) : std::nullopt);
    if (!launch.primary) {
        using HandOff = dorediz::platform::SingleInstance::HandOff;
        if (launch.handOff == HandOff::taken) {
            std::cerr << "app-model-host: handed over to the running instance\n";
            return 0;
        }
        std::cerr << "app-model-host: the running instance did not take the address"
                  << (launch.error.empty() ? "" : " (" + launch.error + ")") << "\n";
        return 1;
    }

    QCoreApplication app(argc, argv);
    if (ca && !dorediz::program::ExtraAuthorities::trust(ca)) {
        std::cerr << "app-model-host: no certificate in " << ca << "\n";
        return 2;
    }

    if (google) {
        dorediz::agent::GoogleHosts hosts = dorediz::agent::GoogleHosts::current();
        hosts.calendar = hosts.drive = hosts.slides = hosts.sheets = google;
        dorediz::agent::GoogleHosts::setCurrent(hosts);
    }
    ConsoleWindows windows;
    dorediz::program::AppServices::Parts parts;
    parts.windows = &windows;
    parts.replay = replay;
    if (printTelemetry) {
        parts.telemetry = std::make_unique<ConsoleTelemetry>();
    }
    // An installed update relaunches the new tree's host.
    parts.quitForUpdate = [] { QCoreApplication::quit(); };
    parts.program = "app-model-host";
    dorediz::program::AppServices services(std::move(parts));
    AppModel* model = &services.model();
    dorediz::calls::CalendarConnect& calendar = services.calendar();
    dorediz::support::FeedbackModel& feedback = services.feedback();
    dorediz::session::AgentSession* agentSession = &services.session();
    auto driveAgent = std::make_shared<ConsoleDriveAgent>(dorediz::session::AgentSession::workspaceDirectory());
    if (auto* drive = dynamic_cast<dorediz::model::GoogleDriveImport*>(model->services().driveImport.get())) {
        drive->agent = driveAgent;
    }

    std::vector<dorediz::model::Subscription> subscriptions;
    subscriptions.push_back(model->listening().status.subscribe(
        [](const dorediz::model::ListeningSession::Status& status) { say(describe(status)); },
        {.dropDuplicates = true}));
    subscriptions.push_back(model->account.subscribe([](const AccountState& state) { say(describe(state)); },
                                                     {.dropDuplicates = true}));
    subscriptions.push_back(calendar.phase.subscribe(
        [&calendar](const dorediz::calls::CalendarConnect::Phase& phase) {
            static constexpr const char* names[] = {"idle", "connecting", "loading", "connected", "failed"};
            say(std::string("calendar ") + names[static_cast<int>(phase.kind)] + " " +
                std::to_string(calendar.calls().size()));
        },
        {.dropDuplicates = true}));
    subscriptions.push_back(model->accountMessage.subscribe(
        [](const std::optional<std::string>& message) { say("message " + message.value_or("(none)")); },
        {.dropDuplicates = true}));
    auto shownMessages = std::make_shared<std::set<std::string>>();
    subscriptions.push_back(feedback.messages.subscribe(
        [shownMessages](const std::vector<dorediz::support::FeedbackModel::Message>& messages) {
            for (const auto& message : messages) {
                if (shownMessages->insert(message.id).second) {
                    say(std::string("feedback message ") +
                        (message.from == dorediz::support::FeedbackModel::Sender::vuda ? "vuda " : "user ") +
                        message.text);
                }
            }
        }));
    subscriptions.push_back(feedback.unread.subscribe(
        [](const int& count) { say("feedback unread " + std::to_string(count)); }, {.dropDuplicates = true}));
    // The prepare flow, its guide, the prepared material and the call-start offer, as they change.
    dorediz::calls::NextCallModel& next = services.nextCall();
    subscriptions.push_back(next.guide.subscribe(
        [](const std::optional<dorediz::calls::NextCallModel::Guide>& guide) { say(describe(guide)); },
        {.dropDuplicates = true}));
    subscriptions.push_back(next.prepared.subscribe(
        [](const std::vector<dorediz::agent::PreparedCall>& list) {
            std::string line = "prepared";
            for (const auto& record : list) {
                line += " " + std::string(dorediz::agent::NextCallMaterial::rawValue(record.kind)) + ":" + record.itemID +
                        "@" + (record.call ? record.call->title : std::string("(no call)"));
            }
            say(line);
        },
        {.dropDuplicates = true}));
    subscriptions.push_back(next.offer.subscribe(
        [](const std::optional<dorediz::model::NextCall::Offer>& offer) {
            say(offer ? "offer " + offer->name : std::string("offer none"));
        },
        {.dropDuplicates = true}));
    subscriptions.push_back(next.isOpen.subscribe(
        [](const bool& open) { say(open ? "prepare open" : "prepare closed"); }, {.dropDuplicates = true}));
    subscriptions.push_back(next.problem.subscribe(
        [](const std::optional<std::string>& problem) { say("prepare problem " + problem.value_or("(none)")); },
        {.dropDuplicates = true}));
    // Each change the session records, once; the log's earlier entries are not news.
    auto shownEntries = std::make_shared<std::optional<std::set<std::string>>>();
    subscriptions.push_back(agentSession->published.entries.subscribe(
        [shownEntries](const std::vector<dorediz::agent::ConversationEntry>& entries) {
            const bool first = !shownEntries->has_value();
            if (first) {
                shownEntries->emplace();
            }
            for (const auto& entry : entries) {
                if (!(*shownEntries)->insert(entry.id).second || first ||
                    !dorediz::agent::ChangeLog::isChange(entry)) {
                    continue;
                }
                std::string text = entry.text;
                std::replace(text.begin(), text.end(), '\n', ' ');
                say("entry " + entry.source.value_or("agent") + " " + text);
            }
        }));
    if (auto* drive = dynamic_cast<dorediz::model::GoogleDriveImport*>(model->services().driveImport.get())) {
        using Kind = dorediz::model::GoogleDriveImport::Phase::Kind;
        subscriptions.push_back(drive->phase.subscribe(
            [](const dorediz::model::GoogleDriveImport::Phase& phase) {
                switch (phase.kind) {
                    case Kind::idle: say("drive idle"); break;
                    case Kind::picking: say("drive picking"); break;
                    case Kind::fetching: say("drive fetching " + phase.text); break;
                    case Kind::offeringSheets: say("drive offeringSheets"); break;
                    case Kind::pickingSheets: say("drive pickingSheets"); break;
                    case Kind::failed: say("drive failed " + phase.text); break;
                }
            },
            {.dropDuplicates = true}));
    }

    // Addresses from later launches and from the bus; both only ever reach handleOpenURL.
    dorediz::program::InstanceDoor door(
        *launch.primary, std::string(AppModel::bundleID),
        {[model](std::string address) { model->handleOpenURL(address); }, [model] { model->openMainWindow(); },
         [](const std::string& action) {
             if (action == "quit") {
                 QCoreApplication::quit();
             }
         }});
    if (!door.onBus()) {
        std::cerr << "app-model-host: not on the session bus (" << door.busError() << ")\n";
    }

    std::vector<dorediz::platform::Task<void>> tasks;
    if (launchApp) {
        model->launch(/*atLogin=*/false);
    }
    tasks.push_back(restoreThenOpen(*model, std::move(url)));
    std::optional<Commands> commands;
    if (!service) {
        commands.emplace(*model, calendar, *agentSession, tasks, services.nextCall());
    }

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        std::signal(SIGTERM, [](int) { [[maybe_unused]] auto n = ::write(signalPipe[1], "x", 1); });
        std::signal(SIGINT, [](int) { [[maybe_unused]] auto n = ::write(signalPipe[1], "x", 1); });
    }
    QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    // As the app's launch does: records a crash left open take their sessions, the rest go.
    model->listening().sweepLeftovers();
    say("ready");

    const int status = QCoreApplication::exec();
    if (launchApp) {
        // The app's will-terminate: the engine off (the host asked to shut down), the session stopped.
        model->stop();
    }
    // Work under way (a keyring read, say) ends first, within a few seconds of real time.
    QElapsedTimer waited;
    waited.start();
    auto busy = [&tasks] {
        return std::any_of(tasks.begin(), tasks.end(), [](const auto& task) { return !task.isReady(); });
    };
    while (busy() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Later launches find no primary from the door's end on; the model goes last.
    commands.reset();
    // The will-terminate step: the run's folder is closed before the model goes.
    model->listening().stopForQuit();
    subscriptions.clear();
    tasks.clear();
    if (dorediz::program::Relaunch::requested()) {
        launch.primary->stop();
        dorediz::program::Relaunch::execIfRequested(argc, argv);
    }
    return status;
}
