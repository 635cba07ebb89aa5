// cue-sync --workspace DIR --url URL [--client NAME] [--token-env VAR]
//
// Runs one sync engine on the workspace folder against the cue library at URL, with the
// bearer token from the environment variable VAR (CUE_LIBRARY_TOKEN by default). Every line
// it prints is one JSON object: {"ready": true} once started, {"notice": TEXT, "cueID",
// "deckID", "undo"} for each change the library brought, {"error": TEXT} for each reported
// error, and one answer per command. Commands come on standard input, one JSON object a
// line, and edit the workspace as the app would (the engine is told after each):
//
//   {"do": "putCue", "id", "name", "html", "x", "y", "visible"}   create or replace
//   {"do": "move", "id", "x", "y", "visible"}
//   {"do": "setData", "id", "value"}    {"do": "deleteCue", "id"}
//   {"do": "putDeck", "id", "deck": CONTENT}    {"do": "deleteDeck", "id"}
//   {"do": "slide", "deck", "index"} (no "deck": off camera)
//   {"do": "style", "styleMD", "themeCSS"}
//   {"do": "writeFile", "name", "base64"}    {"do": "deleteFile", "name"}
//   {"do": "restore", "undo": TOKEN}    {"do": "quit"}
//
// A cue edit or deletion takes a snapshot first, as the app's edits do. Answers are {"ok": true} or
// {"failed": TEXT}. Content is written without the app's content
// checks: the tool is for trying the sync, not the cue rules.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QUrl>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "DoredizAgent/Sync/BackendCueSyncTransport.h"
#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Text/Base64.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Log.h"

namespace {

using dorediz::agent::BackendCueSyncTransport;
using dorediz::agent::CueRecord;
using dorediz::agent::CueSync;
using dorediz::agent::Deck;
using dorediz::agent::JSONValue;
using dorediz::agent::SlideOnCamera;
using dorediz::agent::SyncChange;
using dorediz::agent::UndoToken;
using dorediz::agent::Workspace;

void say(const JSONValue& line) {
    const std::string text = line.text(false);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

std::string text(const JSONValue& command, std::string_view key) {
    const std::string* value = command.stringMember(key);
    if (!value) {
        throw std::runtime_error("\"" + std::string(key) + "\" is missing");
    }
    return *value;
}

std::int64_t number(const JSONValue& command, std::string_view key, std::int64_t fallback) {
    const JSONValue* value = command.member(key);
    return value ? value->integer().value_or(fallback) : fallback;
}

bool flag(const JSONValue& command, std::string_view key, bool fallback) {
    const JSONValue* value = command.member(key);
    return value && value->boolean() ? *value->boolean() : fallback;
}

// Runs one command; false for "quit".
bool run(const Workspace& workspace, const JSONValue& command) {
    const std::string op = text(command, "do");
    if (op == "quit") {
        return false;
    }
    if (op == "putCue") {
        const std::string id = text(command, "id");
        CueRecord record = workspace.cue(id).value_or(CueRecord());
        if (record.id.empty()) {
            record.id = id;
            record.createdAt = workspace.now();
        }
        record.name = command.stringMember("name") ? text(command, "name") : id;
        // As the app's own edits do: the version replaced stays undoable.
        (void)workspace.snapshotCue(id);
        record.x = number(command, "x", record.x);
        record.y = number(command, "y", record.y);
        record.visible = flag(command, "visible", record.visible);
        record.updatedAt = workspace.now();
        workspace.applySynced(record, text(command, "html"));
    } else if (op == "move") {
        std::optional<CueRecord> record = workspace.cue(text(command, "id"));
        if (!record) {
            throw std::runtime_error("no such cue");
        }
        record->x = number(command, "x", record->x);
        record->y = number(command, "y", record->y);
        record->visible = flag(command, "visible", record->visible);
        workspace.updateCue(*record);
    } else if (op == "setData") {
        const JSONValue* value = command.member("value");
        workspace.applySyncedData(text(command, "id"),
                                  value && !value->isNull() ? std::optional<JSONValue>(*value)
                                                            : std::nullopt);
    } else if (op == "deleteCue") {
        const std::string id = text(command, "id");
        if (!workspace.cue(id)) {
            throw std::runtime_error("no such cue");
        }
        (void)workspace.snapshotCue(id);
        workspace.deleteCue(id);
    } else if (op == "putDeck") {
        const std::string id = text(command, "id");
        const JSONValue* content = command.member("deck");
        const std::optional<Deck> existing = workspace.deck(id);
        workspace.writeDeck(Deck::fromContent(id, content ? *content : JSONValue(),
                                              existing ? existing->createdAt : workspace.now(),
                                              workspace.now()));
    } else if (op == "deleteDeck") {
        workspace.deleteDeck(text(command, "id"));
    } else if (op == "slide") {
        if (!command.stringMember("deck")) {
            workspace.writeSlide(std::nullopt);
        } else {
            workspace.writeSlide(
                SlideOnCamera{text(command, "deck"), number(command, "index", 0), {}, {}});
        }
    } else if (op == "style") {
        workspace.writeStyle(text(command, "styleMD"), text(command, "themeCSS"));
    } else if (op == "writeFile") {
        const auto bytes = dorediz::text::decodeBase64(text(command, "base64"));
        if (!bytes) {
            throw std::runtime_error("\"base64\" is not base64");
        }
        workspace.writeFile(text(command, "name"), std::string(bytes->begin(), bytes->end()));
    } else if (op == "deleteFile") {
        workspace.deleteFile(text(command, "name"));
    } else if (op == "restore") {
        const JSONValue* undo = command.member("undo");
        const std::optional<UndoToken> token =
            undo ? UndoToken::fromJSON(*undo) : std::optional<UndoToken>();
        if (!token) {
            throw std::runtime_error("\"undo\" is no undo token");
        }
        workspace.restore(*token);
    } else {
        throw std::runtime_error("unknown command " + op);
    }
    return true;
}

constexpr const char* usageText =
    "usage: cue-sync --workspace DIR --url URL [--client NAME] [--token-env VAR]\n";
const dorediz::platform::CommandLine commandLine("cue-sync", usageText);

int usage() {
    return commandLine.wrong();
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    QCoreApplication app(argc, argv);
    std::string folder;
    std::string url;
    std::string client = "macos";
    std::string tokenVariable = "CUE_LIBRARY_TOKEN";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        const std::string value = argv[++i];
        if (arg == "--workspace") {
            folder = value;
        } else if (arg == "--url") {
            url = value;
        } else if (arg == "--client") {
            client = value;
        } else if (arg == "--token-env") {
            tokenVariable = value;
        } else {
            return usage();
        }
    }
    if (folder.empty() || url.empty()) {
        return usage();
    }
    const char* tokenValue = std::getenv(tokenVariable.c_str());
    if (!tokenValue || !*tokenValue) {
        std::fprintf(stderr, "cue-sync: %s holds no token\n", tokenVariable.c_str());
        return 2;
    }
    const std::string token = tokenValue;

    const Workspace workspace{std::filesystem::path(folder)};
    try {
        workspace.prepare();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cue-sync: %s\n", dorediz::platform::Log::escaped(e.what()).c_str());
        return 1;
    }
    auto transport = std::make_shared<BackendCueSyncTransport>(
        QUrl(QString::fromStdString(url)),
        [token](dorediz::platform::CancelToken) -> dorediz::platform::Task<std::string> {
            const std::string value = token;
            co_return value;
        });
    auto sync = std::make_unique<CueSync>(workspace, transport, client);
    sync->onApplied = [](const std::vector<SyncChange>& changes) {
        for (const SyncChange& change : changes) {
            JSONValue::Object line{{"notice", JSONValue(change.text())}};
            if (change.cueID) {
                line.emplace("cueID", JSONValue(*change.cueID));
            }
            if (change.deckID) {
                line.emplace("deckID", JSONValue(*change.deckID));
            }
            if (change.undo) {
                line.emplace("undo", change.undo->json());
            }
            say(JSONValue(std::move(line)));
        }
    };
    sync->onError = [](std::exception_ptr error) {
        say(JSONValue(JSONValue::Object{{"error", JSONValue(describe(error))}}));
    };
    sync->start();
    say(JSONValue(JSONValue::Object{{"ready", JSONValue(true)}}));

    // Commands: whole lines from standard input; its end ends the tool.
    std::string pending;
    bool discarding = false;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[65536];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        if (discarding) {
            // The rest of a line that was too long, up to its end.
            const std::size_t end = pending.find('\n');
            pending.erase(0, end == std::string::npos ? pending.size() : end + 1);
            discarding = end == std::string::npos;
        }
        // A command line is bounded: one file of the largest size the sync pushes, in base64.
        if (pending.size() > static_cast<std::size_t>(CueSync::maxFetchBase64) + 65536 &&
            pending.find('\n') == std::string::npos) {
            say(JSONValue(JSONValue::Object{{"failed", JSONValue("command line too long")}}));
            pending.clear();
            discarding = true;
            return;
        }
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.empty()) {
                continue;
            }
            bool goOn = true;
            try {
                goOn = run(workspace, JSONValue::parse(line));
                sync->localChanged();
                say(JSONValue(JSONValue::Object{{"ok", JSONValue(true)}}));
            } catch (const std::exception& e) {
                say(JSONValue(JSONValue::Object{{"failed", JSONValue(e.what())}}));
            }
            if (!goOn) {
                input.setEnabled(false);
                QCoreApplication::quit();
                return;
            }
        }
    });
    const int status = app.exec();
    sync->stop();
    sync.reset();
    return status;
}
