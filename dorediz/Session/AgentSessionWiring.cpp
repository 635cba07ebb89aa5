// The callbacks of the chat agent, live follower and cue sync, and the services lent to the
// tools. Every closure holds the session weakly and gives its fallback once it is gone.

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "DoredizAgent/Canvas/ExhibitCapture.h"
#include "DoredizAgent/Chat/ChangeLog.h"
#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/DeckBuild/DeckBuild.h"
#include "DoredizAgent/Presentation/PDFPageRenderer.h"
#include "DoredizAgent/Presentation/PPTXSlideRenderer.h"
#include "DoredizAgent/Presentation/SlideOriginals.h"
#include "DoredizAgent/Services/ServiceHops.h"
#include "DoredizAgent/SlideRebuild/SlideRebuild.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Session/AgentSession.h"
#include "platform/runtime/BlockingPool.h"

namespace dorediz::session {

namespace fs = std::filesystem;

namespace {

constexpr double readingSide = 1920;
constexpr double originalSide = 1280;

// A path as a person reads it on one line: the home folder as "~", a long one by its last two
// names. A path has no spaces for a note to wrap at.
std::string shortPath(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    if (const char* home = std::getenv("HOME"); home && *home) {
        const std::string prefix = fs::path(home).lexically_normal().string();
        if (text.rfind(prefix + "/", 0) == 0) {
            text = "~" + text.substr(prefix.size());
        }
    }
    constexpr std::size_t longest = 40;
    if (text.size() > longest && path.has_parent_path()) {
        text = "\u2026/" + (path.parent_path().filename() / path.filename()).string();
    }
    return text;
}

// The picture kept for a slide of a PowerPoint file, when the originals store holds one.
std::optional<agent::PDFPageRender> storedOriginal(const fs::path& file, std::int64_t slide) {
    if (slide <= 0) {
        return std::nullopt;
    }
    agent::SlideOriginals& originals = agent::SlideOriginals::shared();
    std::error_code error;
    if (!fs::is_directory(originals.root(), error)) {
        return std::nullopt;
    }
    const std::optional<std::string> hash = originals.hashOf(file);
    if (!hash) {
        return std::nullopt;
    }
    const std::optional<std::string> data =
        agent::Workspace::readDocument(originals.root() / *hash / (std::to_string(slide) + ".png"));
    if (!data) {
        return std::nullopt;
    }
    const std::optional<std::pair<int, int>> size = agent::SlideOriginals::size(*data);
    if (!size) {
        return std::nullopt;
    }
    return agent::PDFPageRender::page(*data, size->first, size->second);
}

platform::Task<std::optional<agent::PDFPageRender>> slideRender(fs::path file, std::int64_t slide) {
    // Each task is made outside its co_await: g++ 12 destroys by-value arguments made inside a
    // co_await expression twice.
    platform::Task<std::optional<agent::PDFPageRender>> lookup =
        platform::BlockingPool::shared().run([file, slide] { return storedOriginal(file, slide); });
    std::optional<agent::PDFPageRender> stored = co_await std::move(lookup);
    if (stored) {
        co_return stored;
    }
    platform::Task<std::optional<agent::PDFPageRender>> drawn =
        agent::PPTXSlideRenderer::shared().renderAsync(file, slide);
    co_return co_await std::move(drawn);
}

bool isPDF(const fs::path& file) {
    return agent::FileEntry::Kind(file.filename().string()).kind() == agent::FileEntry::Kind::Case::pdf;
}

}  // namespace

std::string AgentSession::described(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const fs::filesystem_error& e) {
        // The library's wording ends in the whole path, which runs past a note's edge.
        std::string reason = e.code().message();
        if (!reason.empty()) {
            reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
        }
        if (e.path1().empty()) {
            return reason;
        }
        return fmt::format("\u201c{}\u201d can\u2019t be written ({})", shortPath(e.path1()), reason);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string AgentSession::syncSource(const agent::SyncSubject& subject,
                                     const std::vector<agent::ConversationEntry>& entries) {
    const std::vector<agent::ConversationEntry> changes = agent::ChangeLog::changes(entries);
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
        bool matches = false;
        switch (subject.kind) {
            case agent::SyncSubject::Kind::cue: matches = change->cueID == subject.id; break;
            case agent::SyncSubject::Kind::deck: matches = change->deckID == subject.id; break;
            case agent::SyncSubject::Kind::look: matches = !change->cueID && !change->deckID; break;
        }
        if (!matches) {
            continue;
        }
        if (!change->source) {
            return "agent";
        }
        const std::string& source = *change->source;
        if (source == "watcher" || source == "user" || source == "app") {
            return source;
        }
        return "user";
    }
    return "user";
}

Telemetry::TurnStats AgentSession::stats(const agent::TurnSummary& summary) {
    std::optional<std::int64_t> turnNumber;
    if (summary.kind == agent::AgentKind::chat) {
        const std::int64_t count =
            (environment_.defaults ? environment_.defaults->getInt("telemetry.chatTurns").value_or(0) : 0) + 1;
        if (environment_.defaults) {
            environment_.defaults->set("telemetry.chatTurns", count);
        }
        turnNumber = count;
    }
    return Telemetry::TurnStats::of(summary, turnNumber);
}

void AgentSession::appendEntry(const agent::ConversationEntry& entry) {
    if (entry.undo) {
        refreshAvailableSnapshots();
    }
    std::vector<agent::ConversationEntry> entries = published.entries();
    entries.push_back(entry);
    published.entries.set(std::move(entries));
}

void AgentSession::refreshAvailableSnapshots() {
    std::set<std::string> ids = workspace_.snapshotIDs();
    if (ids != published.availableSnapshots()) {
        published.availableSnapshots.set(std::move(ids));
    }
}

platform::Task<std::optional<agent::CanvasRender>> AgentSession::renderCanvas(
    std::optional<std::set<std::string>> pictures, std::optional<std::vector<std::string>> only) {
    co_await platform::toMainThread();
    if (!renderer_) {
        renderer_ = std::make_unique<agent::CueRenderer>(
            baseCSS(agentResources_, logLine_),
            [folder = agentResources_](std::string_view base) { return presetCSS(base, folder); });
    }
    platform::Task<std::optional<agent::CanvasRender>> render =
        renderer_->render(workspace_, std::move(pictures), std::move(only));
    co_return co_await std::move(render);
}

agent::ToolServices AgentSession::toolServices() {
    using agent::Lent;
    const std::weak_ptr<Anchor> anchor = anchor_;
    const std::optional<fs::path> folder = agentResources_;
    agent::ToolServices services(
        Lent<std::optional<std::vector<agent::TranscriptLine>>(std::optional<double>, std::optional<double>)>::by(
            anchor,
            [](Anchor& a, std::optional<double> from, std::optional<double> to)
                -> std::optional<std::vector<agent::TranscriptLine>> {
                const std::shared_ptr<agent::TranscriptStore> store =
                    a.self->transcript ? a.self->transcript() : nullptr;
                if (!store) {
                    return std::nullopt;
                }
                return store->lines(from, to);
            }),
        [folder](std::string_view look) { return presetCSS(look, folder); });
    services.inspectWebsite = [workspace = workspace_](QUrl url, platform::CancelToken) {
        return agent::ExhibitCapture::inspect(std::move(url), workspace);
    };
    services.renderCanvas = Lent<platform::Task<std::optional<agent::CanvasRender>>(
        std::optional<std::set<std::string>>)>::by(anchor, [](Anchor& a, std::optional<std::set<std::string>> pictures) {
        return a.self->renderCanvas(std::move(pictures), std::nullopt);
    });
    services.renderPDFPage = [](fs::path file, std::int64_t page) {
        return agent::PDFPageRenderer::render(file, page, readingSide);
    };
    services.renderSlide = &slideRender;
    services.deckMade = Lent<void(std::string, std::string)>::by(
        anchor, [](Anchor& a, std::string deckID, std::string source) { a.self->deckMadeBy_[deckID] = source; });
    services.pdfText = [](fs::path file) { return agent::PDFPageRenderer::texts(file); };
    services.renderOriginal = [](fs::path file, std::int64_t page) -> platform::Task<std::optional<agent::PDFPageRender>> {
        if (isPDF(file)) {
            return platform::BlockingPool::shared().run(
                [file, page] { return agent::PDFPageRenderer::render(file, page, originalSide); });
        }
        return slideRender(std::move(file), page);
    };
    services.renderOnly = Lent<platform::Task<std::optional<agent::CanvasRender>>(
        std::vector<std::string>, std::set<std::string>)>::by(
        anchor, [](Anchor& a, std::vector<std::string> ids, std::set<std::string> pictures) {
            return a.self->renderCanvas(std::move(pictures), std::move(ids));
        });
    services.themeWritten = Lent<void(std::string, std::string)>::by(
        anchor, [](Anchor& a, std::string before, std::string after) {
            a.self->reportBrandChange(before, after,
                                      a.self->brandImportPending_ ? Telemetry::BrandPlace::settings
                                                                  : Telemetry::BrandPlace::chat);
        });
    services.themeRefused = Lent<void(std::string)>::by(anchor, [](Anchor& a, std::string token) {
        a.self->send(Telemetry::BrandRefused{token.substr(0, 60)});
    });
    services.styleRestored = Lent<void()>::by(anchor, [](Anchor& a) { a.self->send(Telemetry::StyleRestored{"tool"}); });
    services.deckRebuilt = Lent<void(const agent::SlideRebuildSummary&)>::by(
        anchor, [](Anchor& a, const agent::SlideRebuildSummary& summary) { a.self->send(Telemetry::DeckRebuilt{summary}); });
    services.deckBuilt = Lent<void(const agent::DeckBuildSummary&)>::by(
        anchor, [](Anchor& a, const agent::DeckBuildSummary& summary) { a.self->send(Telemetry::DeckBuilt{summary}); });
    services.deckPipeline = true;
    services.offerGoogleFile = [anchor](agent::GoogleFileLink link) -> platform::Task<bool> {
        co_await platform::toMainThread();
        const std::shared_ptr<Anchor> strong = anchor.lock();
        if (!strong || !strong->self->driveImport_) {
            co_return false;
        }
        co_return strong->self->driveImport_->offer(link);
    };
    return services;
}

void AgentSession::wireCallbacks() {
    const std::weak_ptr<Anchor> anchor = anchor_;
    auto with = [anchor](auto body) {
        return [anchor, body](auto&&... args) {
            if (const std::shared_ptr<Anchor> strong = anchor.lock()) {
                body(*strong->self, std::forward<decltype(args)>(args)...);
            }
        };
    };

    chat_.onEntry = with([](AgentSession& s, const agent::ConversationEntry& entry) { s.appendEntry(entry); });
    chat_.onStatus = with([](AgentSession& s, const agent::ChatAgent::Status& status) { s.published.status.set(status); });
    chat_.onPendingChanged = with([](AgentSession& s, const std::vector<agent::PendingMessage>& pending) {
        s.published.pending.set(pending);
    });
    chat_.onTurnStarted = with([](AgentSession& s, const agent::PendingMessage& message) {
        std::optional<agent::CallInterview::Turn> again;
        if (message.interview) {
            again = message.interview->again();
        }
        s.lastSend_ = LastSend{message.text, message.attachments, std::move(again)};
        s.writingSource_ = s.nextTurnIsStarter_ ? Telemetry::CueSource::starter : Telemetry::CueSource::agent;
        s.nextTurnIsStarter_ = false;
    });
    chat_.onWorkspaceChanged = with([](AgentSession& s) { s.refreshComposeSync(); });
    chat_.onTurnCompleted = with([](AgentSession& s, const agent::TurnSummary& summary) {
        s.send(Telemetry::TurnCompleted{s.stats(summary)});
    });
    chat_.metaContext = [anchor]() {
        agent::RequestMeta::App app;
        if (const std::shared_ptr<Anchor> strong = anchor.lock()) {
            app = agent::RequestMeta::App(strong->self->environment_.appVersion, strong->self->environment_.appBuild,
                                          "release");
        } else {
            app = agent::RequestMeta::App({}, {}, "release");
        }
        return agent::RequestMeta::Context(true, app);
    };

    live_.onEntry = with([](AgentSession& s, const agent::ConversationEntry& entry) {
        s.appendEntry(entry);
        if (agent::ChangeLog::isUnasked(entry)) {
            s.showNotice(entry);
        }
    });
    live_.onWorkspaceChanged = with([](AgentSession& s) {
        s.writingSource_ = Telemetry::CueSource::watcher;
        s.refreshComposeSync();
        s.writingSource_ = Telemetry::CueSource::agent;
    });
    live_.userName = [anchor]() -> std::string {
        const std::shared_ptr<Anchor> strong = anchor.lock();
        if (!strong || !strong->self->userName) {
            return "the user";
        }
        return strong->self->userName();
    };
    live_.sessionClock = [anchor]() -> std::optional<double> {
        const std::shared_ptr<Anchor> strong = anchor.lock();
        if (!strong || !strong->self->sessionClock) {
            return std::nullopt;
        }
        return strong->self->sessionClock();
    };
    live_.cards = [anchor]() -> agent::LiveCards {
        const std::shared_ptr<Anchor> strong = anchor.lock();
        return strong ? strong->self->offerableCards() : agent::LiveCards{};
    };
    live_.onSuggestion = with([](AgentSession& s, const agent::LiveSuggestion& suggestion) { s.suggest(suggestion); });
    live_.onChange = with([](AgentSession& s, const agent::LiveChange& change) {
        s.send(Telemetry::LiveChanged{change.kind, change.seconds, change.spokenSeconds});
        if (s.onRecordable) {
            model::Properties fields = model::Properties::object();
            fields["kind"] = change.kind;
            if (change.cueID) {
                fields["cue"] = *change.cueID;
            }
            if (change.text) {
                fields["text"] = *change.text;
            }
            if (change.lineID) {
                fields["line"] = *change.lineID;
            }
            s.onRecordable("live", fields);
        }
        if (s.onLiveChange) {
            s.onLiveChange();
        }
    });

    sync_.who = [anchor](const agent::SyncSubject& subject) -> std::string {
        const std::shared_ptr<Anchor> strong = anchor.lock();
        return strong ? syncSource(subject, strong->self->published.entries()) : "user";
    };
    sync_.canApply = [anchor]() {
        const std::shared_ptr<Anchor> strong = anchor.lock();
        return strong && !strong->self->chat_.isBusy() && !strong->self->live_.isBusy();
    };
    sync_.onApplied = with([](AgentSession& s, const std::vector<agent::SyncChange>& changes) { s.applySynced(changes); });
    sync_.onError = with([](AgentSession& s, std::exception_ptr error) {
        s.log("AgentSession: sync: " + described(error));
    });

    chat_.executor.services = toolServices();
}

}  // namespace dorediz::session
