/*
 * Builds the agent session and carries out its smaller operations, from finding style sheets to
 * choosing the transports and selecting a cue. The constructor makes the workspace and log first,
 * hands them to the chat, live, sync and drawing parts, and then installs the transports and
 * callbacks. Requests get their identity token from a provider that, unless one is passed in,
 * looks the session up at each call through a weak anchor. Telemetry and the Drive import may
 * arrive later through lend, so both are checked for null before use. Views read the published
 * state, which the methods here update after a change.
 */
#include "dorediz/Session/AgentSession.h"

#include "DoredizAgent/Canvas/ExhibitCapture.h"
#include "DoredizAgent/Live/BackendLive.h"
#include "DoredizAgent/Sync/BackendCueSyncTransport.h"
#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "platform/system/Folders.h"
#include "platform/system/Log.h"

namespace dorediz::session {

namespace fs = std::filesystem;

namespace {

// The session as the Drive import's agent: fetched decks and files go out as the user's
// messages, pictures into the workspace.
class SessionDriveAgent final : public model::DriveImportAgent {
  public:
    explicit SessionDriveAgent(AgentSession& session) : session_(session) {}
    // A Drive import is never an interview turn.
    void send(const std::string& text, const std::vector<fs::path>& files, bool needsFile,
              const std::optional<std::string>&) override {
        std::vector<QUrl> urls;
        urls.reserve(files.size());
        for (const fs::path& file : files) {
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        }
        session_.send(text, urls, needsFile);
    }
    void addPictures(const std::vector<agent::GoogleDownload::Picture>& pictures) override {
        session_.addPictures(pictures);
    }
    std::set<std::string> workspaceFileNames() const override {
        std::set<std::string> names;
        for (const agent::FileEntry& entry : session_.workspace().files()) {
            names.insert(entry.name);
        }
        return names;
    }

  private:
    // A plain reference does not keep the session alive, so this agent must not be called once the
    // session is destroyed, even if a shared pointer to it remains.
    AgentSession& session_;
};

std::optional<std::string> readUTF8(const fs::path& file) {
    std::optional<std::string> text = agent::Workspace::readText(file);
    if (!text) {
        return std::nullopt;
    }
    const QByteArray bytes = QByteArray::fromStdString(*text);
    // Decoding replaces invalid bytes, so encoding again gives different ones: a lone FF byte
    // comes back as the three bytes EF BF BD. Comparing both forms refuses such a file instead of
    // passing on altered text.
    if (QString::fromUtf8(bytes).toUtf8() != bytes) {
        return std::nullopt;
    }
    return text;
}

std::function<void(const std::string&)> defaultLog() {
    return [](const std::string& line) {
        // Made when the first line is logged and then shared by every session that uses this
        // default.
        static const platform::Log log("dorediz", "AgentSession");
        log.notice("{}", line);
    };
}

QUrl backendOrigin(const AgentSession::Environment& environment) {
    return environment.signInOrigin.isEmpty() ? account::DoredizBackend::shared().signInOrigin()
                                              : environment.signInOrigin;
}

// Trailing slashes go first so that exactly one separates the parts: an origin ending in "/app//"
// joined with "api/cues" ends in "/app/api/cues". The path must come without a leading slash.
QUrl joined(const QUrl& origin, std::string_view path) {
    QString base = origin.toString();
    while (base.endsWith('/')) {
        base.chop(1);
    }
    return QUrl(base + "/" + QString::fromUtf8(path.data(), static_cast<int>(path.size())));
}

}  // namespace

const fs::path& AgentSession::workspaceDirectory() {
    static const fs::path folder = platform::Folders::workspace();
    return folder;
}

std::optional<fs::path> AgentSession::agentDirectory() {
    const fs::path resources = platform::Folders::resources();
    if (resources.empty()) {
        return std::nullopt;
    }
    return resources / "agent";
}

std::optional<std::string> AgentSession::presetCSS(std::string_view name,
                                                   const std::optional<fs::path>& agent) {
    // The name becomes a file name, so "glass" reads presets/glass.css. A slash or ".." could lead
    // out of the presets folder, and such a name gives none, just like a missing agent folder.
    if (!agent || name.empty() || name.find('/') != std::string_view::npos ||
        name.find("..") != std::string_view::npos) {
        return std::nullopt;
    }
    return readUTF8(*agent / "presets" / (std::string(name) + ".css"));
}

std::string AgentSession::baseCSS(const std::optional<fs::path>& agent,
                                  const std::function<void(const std::string&)>& log) {
    std::optional<std::string> css = agent ? readUTF8(*agent / "presets" / "base.css") : std::nullopt;
    if (!css) {
        // An empty std::function throws when called, so a caller without a log is allowed for
        // here.
        if (log) {
            log(std::string(baseMissingLine));
        }
        return {};
    }
    return *css;
}

std::optional<model::AgentModelChoice> AgentSession::picked(const platform::Defaults* defaults) {
    // A missing setting counts as false, so without stored defaults or the internal flag the
    // stored model is not even read.
    if (!defaults || !defaults->getBool("telemetry.internal").value_or(false)) {
        return std::nullopt;
    }
    const std::optional<std::string> raw = defaults->getString("agent.model");
    if (!raw) {
        return std::nullopt;
    }
    const std::optional<model::AgentModelChoice> choice = model::agentModelChoiceFromRaw(*raw);
    // Haiku is a known value but is treated as no choice, so makeTransport then names no model.
    if (!choice || *choice == model::AgentModelChoice::haiku) {
        return std::nullopt;
    }
    return choice;
}

// The model hands its identity-token provider over after construction; it is read per call.
agent::BackendTransport::TokenProvider AgentSession::forwardedToken(std::weak_ptr<Anchor> anchor) {
    return [anchor = std::move(anchor)](platform::CancelToken cancel) -> platform::Task<std::string> {
        model::TokenProvider provider;
        // The destructor drops the session's anchor, so a late call finds nothing to lock and ends
        // in the error below instead of reaching a destroyed session. The provider is copied out,
        // so the anchor is not held while the token is awaited.
        if (std::shared_ptr<Anchor> strong = anchor.lock()) {
            provider = strong->self->identityToken;
        }
        if (!provider) {
            throw std::runtime_error("not signed in");
        }
        platform::Task<std::string> token = provider(cancel);
        co_return co_await std::move(token);
    };
}

AgentSession::TransportChoice AgentSession::makeTransport(
    const Environment& environment, const agent::BackendTransport::TokenProvider& token) {
    TransportChoice choice;
    choice.picked = picked(environment.defaults);
    // The turn address and the live origin are overridden separately: setting only agentTurnURL
    // still leaves the live endpoint on the sign-in origin.
    const QUrl turnURL = environment.agentTurnURL.isEmpty()
                             ? account::DoredizBackend::shared().agentTurnURL()
                             : environment.agentTurnURL;
    std::optional<std::string> model;
    if (choice.picked) {
        model = std::string(model::rawValue(*choice.picked));
    }
    auto transport = std::make_shared<agent::BackendTransport>(turnURL, true, true, model, token);
    // Without a clock in the environment, both transports keep the one they were made with.
    if (environment.clock) {
        transport->clock = environment.clock;
    }
    choice.transport = transport;
    auto live = std::make_shared<agent::BackendLive>(agent::BackendLive::endpoint(backendOrigin(environment)),
                                                     token);
    if (environment.clock) {
        live->clock = environment.clock;
    }
    choice.live = live;
    choice.label = "backend";
    return choice;
}

// Members are initialized in the order the class declares them, whatever the order written here.
// The clock, log line, resource folder, anchor and token provider must stay declared ahead of the
// parts built from them, and the workspace ahead of all that take it. The environment is moved in
// first, so later initializers read environment_, not the parameter.
AgentSession::AgentSession(fs::path controlDirectory, fs::path workspaceDirectory,
                           agent::BackendTransport::TokenProvider tokenProvider,
                           Environment environment)
    : environment_(std::move(environment)),
      clock_(environment_.clock ? environment_.clock : &platform::Clock::system()),
      logLine_(environment_.log ? environment_.log : defaultLog()),
      agentResources_(environment_.agentResources ? environment_.agentResources : agentDirectory()),
      anchor_(std::make_shared<Anchor>(Anchor{this})),
      tokenProvider_(tokenProvider ? std::move(tokenProvider) : forwardedToken(anchor_)),
      workspace_(workspaceDirectory, *clock_),
      log_(workspace_.conversationURL()),
      thumbnails_(workspace_, baseCSS(agentResources_, logLine_),
                  [folder = agentResources_](std::string_view base) { return presetCSS(base, folder); }),
      composer_(workspace_, std::move(controlDirectory), baseCSS(agentResources_, logLine_),
                [folder = agentResources_](std::string_view base) { return presetCSS(base, folder); }),
      chat_(workspace_, log_, nullptr,
            agent::ChatToolExecutor(workspace_, agent::ToolServices(
                                                    {}, [folder = agentResources_](std::string_view base) {
                                                        return presetCSS(base, folder);
                                                    }))),
      live_(workspace_, log_, nullptr, *clock_),
      sync_(workspace_,
            std::make_shared<agent::BackendCueSyncTransport>(joined(backendOrigin(environment_), "api/cues"),
                                                             tokenProvider_, *clock_),
            "linux", *clock_),
      driveImport_(environment_.driveImport),
      driveAgent_(std::make_shared<SessionDriveAgent>(*this)) {
    if (driveImport_) {
        driveImport_->agent = driveAgent_;
    }
    chat_.clock = clock_;
    // The chat and the live follower were built with a null transport, so both must be given one
    // here before a turn or a call can use them.
    const TransportChoice choice = makeTransport(environment_, tokenProvider_);
    chat_.transport = choice.transport;
    live_.transport = choice.live;
    published.transportLabel.set(choice.label);
    published.pickedModel.set(choice.picked);

    // The callback holds its own copy of the workspace object rather than the session, so it does
    // not depend on the session's lifetime.
    chat_.executor.services.inspectWebsite = [workspace = workspace_](QUrl url, platform::CancelToken) {
        return agent::ExhibitCapture::inspect(std::move(url), workspace);
    };
    wireCallbacks();
    // Subscribed last, when every part that openDeckChanged may reach has been built.
    openDeckWatch_ = openDeckID.subscribe([this](const std::optional<std::string>& now) { openDeckChanged(now); });
}

AgentSession::~AgentSession() {
    // The anchor goes before stop(), so any task that tries to lock it from here on, even one
    // woken by stopping, finds no session.
    anchor_.reset();
    stop();
}

void AgentSession::log(const std::string& line) const {
    logLine_(line);
}

void AgentSession::send(const Telemetry::Event& event) {
    // An event that comes before telemetry is lent and started is dropped, not kept for later.
    if (environment_.telemetry && environment_.telemetry->started()) {
        environment_.telemetry->send(event.name(), event.properties().plainJson());
    }
}

// The model is handed over when a transport is made, so a changed stored choice takes effect by
// building new transports. An old one lives on while something else still shares it.
void AgentSession::reloadTransport() {
    const TransportChoice choice = makeTransport(environment_, tokenProvider_);
    chat_.transport = choice.transport;
    live_.transport = choice.live;
    published.transportLabel.set(choice.label);
    published.pickedModel.set(choice.picked);
}

void AgentSession::selectCue(std::optional<std::string> id) {
    // Compared before the lookup, so choosing the current id again notifies nobody and does not
    // check that its cue still exists.
    if (id == published.selectedCueID()) {
        return;
    }
    if (id) {
        const std::vector<agent::CueRecord>& cues = published.cues();
        const bool known = std::any_of(cues.begin(), cues.end(),
                                       [&](const agent::CueRecord& cue) { return cue.id == *id; });
        // With cues "a" and "b" published and "a" selected, asking for "x" clears the selection
        // rather than keeping "a".
        if (!known) {
            id.reset();
        }
    }
    published.selectedCueID.set(std::move(id));
}

std::vector<model::AgentCue> AgentSession::cues() const {
    std::vector<model::AgentCue> out;
    for (const agent::CueRecord& cue : published.cues()) {
        out.push_back({cue.id, cue.name, cue.isLive()});
    }
    return out;
}

void AgentSession::liveConsider(const std::shared_ptr<agent::TranscriptStore>& store,
                                platform::Clock::WallTime now) {
    // An empty overTranscript_ equals no id, so nothing is held back until a finished call's
    // transcript has been noted there.
    if (store && store->id() != overTranscript_) {
        live_.consider(*store, now);
    }
}

void AgentSession::markCall(const std::string& text) {
    chat_.markCall(text);
    // Views watch the published entries, not the log, so the log is copied over after the chat has
    // handled the mark.
    published.entries.set(log_.entries());
}

void AgentSession::reloadEntries() {
    published.entries.set(log_.entries());
}

model::Properties AgentSession::entries() const {
    model::Properties out = model::Properties::array();
    for (const agent::ConversationEntry& entry : published.entries()) {
        // Parsing runs without exceptions: a line that is not JSON becomes a discarded value and
        // is still added, so the array keeps one element per entry.
        out.push_back(nlohmann::json::parse(agent::ConversationLog::line(entry), nullptr, false));
    }
    return out;
}

std::optional<std::string> AgentSession::cueHTML(const std::string& id) const {
    return workspace_.cueHTML(id);
}

// Both pointers are borrowed, so they must stay valid while the session may use them. Null is
// accepted: without telemetry, events are dropped.
void AgentSession::lend(model::Telemetry* telemetry, model::GoogleDriveImport* driveImport) {
    environment_.telemetry = telemetry;
    driveImport_ = driveImport;
    // The agent was made in the constructor, so an import lent late is tied to the same one as an
    // import given in the environment.
    if (driveImport_) {
        driveImport_->agent = driveAgent_;
    }
}

}  // namespace dorediz::session
