// Two cue-sync clients and the stand-in cue library, each a process of its own, in real
// time: random edits on both sides and through the library's "write as" hook while the
// library drops answers, answers 409 and 503, restarts, and is killed hard, and one client is
// killed hard too. At the end both workspaces hold the library's state (cues with their data,
// decks, the look, files, the slide on camera), and every edit a client made (a cue's HTML or
// data, a deck, the look, a file) is its final state or kept in that client's history.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/Text/Sha256.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/cue-library-server/CueLibraryProcess.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// One cue-sync process: commands go to its standard input, its lines to a file.
class Client {
  public:
    Client(fs::path workspace, fs::path output, std::string client)
        : workspace_(std::move(workspace)), output_(std::move(output)), client_(std::move(client)) {}
    ~Client() { kill(); }

    bool start(const std::string& url) {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) {
            return false;
        }
        std::vector<std::string> args{CUE_SYNC_TOOL, "--workspace", workspace_.string(), "--url",
                                      url, "--client", client_};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        pid_ = ::fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(in[0], 0);
            ::dup2(out, 1);
            ::setenv("CUE_LIBRARY_TOKEN", "test-token", 1);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(in[0]);
        ::close(out);
        input_ = in[1];
        return pid_ > 0;
    }
    // The command's number among those sent to this client, counting from 0.
    int send(const json& command) {
        const std::string line = command.dump() + "\n";
        if (input_ >= 0) {
            (void)!::write(input_, line.data(), line.size());
        }
        return sent_++;
    }
    // Whether each command was carried out, in the order sent (from the tool's answers).
    std::vector<bool> answers() const {
        std::vector<bool> out;
        std::ifstream in(output_);
        std::string line;
        while (std::getline(in, line)) {
            const json value = json::parse(line, nullptr, false);
            if (value.is_object() && (value.contains("ok") || value.contains("failed"))) {
                out.push_back(value.contains("ok"));
            }
        }
        return out;
    }
    // Ends it at once: nothing more is written.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = 0;
        }
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
    }
    const fs::path& workspace() const { return workspace_; }

  private:
    fs::path workspace_;
    fs::path output_;
    std::string client_;
    pid_t pid_ = 0;
    int input_ = -1;
    int sent_ = 0;
};

// What the comparison looks at, with the same shape for a workspace and the library.
struct View {
    // HTML, position, visibility and the data document (compact JSON, empty without one).
    std::map<std::string, std::tuple<std::string, std::int64_t, std::int64_t, bool, std::string>>
        cues;
    std::map<std::string, std::string> decks;  // id → name
    std::string style;
    std::string theme;
    std::map<std::string, std::string> files;  // name → SHA-256 of the bytes
    std::string slide;                          // "deck/index", empty when off camera
    friend bool operator==(const View&, const View&) = default;
};

// Data documents compared by value, whatever their layout.
std::string compact(const std::optional<std::string>& text) {
    if (!text) {
        return "";
    }
    const json value = json::parse(*text, nullptr, false);
    return value.is_discarded() || value.is_null() ? "" : value.dump();
}

std::optional<std::string> read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The data document as the sync reads it: the baseline, else the live data.
std::string dataOf(const fs::path& cueFolder) {
    if (auto baseline = read(cueFolder / "baseline.json")) {
        return compact(baseline);
    }
    return compact(read(cueFolder / "data.json"));
}

std::string describe(const View& v) {
    json out = json::object();
    for (const auto& [id, c] : v.cues) {
        out["cues"][id] = {std::get<0>(c), std::get<1>(c), std::get<2>(c), std::get<3>(c),
                           std::get<4>(c)};
    }
    for (const auto& [id, name] : v.decks) {
        out["decks"][id] = name;
    }
    out["style"] = v.style;
    out["theme"] = v.theme;
    out["slide"] = v.slide;
    for (const auto& [name, sha] : v.files) {
        out["files"][name] = sha.substr(0, 12);
    }
    return out.dump();
}

View viewOf(const Workspace& w) {
    View v;
    for (const CueRecord& c : w.cues()) {
        v.cues[c.id] = {w.cueHTML(c.id).value_or(""), c.x, c.y, c.visible,
                        dataOf(w.cueFolderURL(c.id))};
    }
    for (const Deck& d : w.decks()) {
        v.decks[d.id] = d.name;
    }
    v.style = w.styleMD();
    v.theme = w.themeCSS();
    if (const auto slide = w.slide()) {
        v.slide = slide->deck + "/" + std::to_string(slide->index);
    }
    for (const FileEntry& f : w.files()) {
        std::ifstream in(w.filesURL() / f.name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        v.files[f.name] = text::sha256Hex(bytes);
    }
    return v;
}

class LibraryControl {
  public:
    explicit LibraryControl(int port) : port_(port) {}
    json post(const json& command) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(10, 0);
        auto res = client.Post("/__ctl", command.dump(), "application/json");
        if (!res) {
            return json();
        }
        return json::parse(res->body, nullptr, false);
    }
    json as(const json& request) {
        return post({{"as", {{"client", "web"}, {"via", "app"}, {"who", "user"}}},
                     {"request", request}});
    }
    std::optional<View> view() {
        const json state = as({{"op", "changes"}, {"since", 0}, {"decks", true}});
        if (!state.is_object() || !state.contains("rev")) {
            return std::nullopt;
        }
        View v;
        const json stages = state.value("stage", json::object());
        std::map<std::string, std::string> data;
        for (const json& d : state.value("data", json::array())) {
            const json value = d.value("value", json());
            data[d.value("id", "")] = value.is_null() ? "" : value.dump();
        }
        for (const json& c : state.value("cues", json::array())) {
            if (c.value("deleted", false)) {
                continue;
            }
            const std::string id = c.value("id", "");
            const json s = stages.value(id, json::object());
            v.cues[id] = {c.value("html", ""), s.value("x", 60), s.value("y", 60),
                          s.value("visible", false), data[id]};
        }
        for (const json& d : state.value("decks", json::array())) {
            if (!d.value("deleted", false)) {
                v.decks[d.value("id", "")] = d.value("name", "");
            }
        }
        const bool look = state.contains("style") && state["style"].is_object();
        v.style = look ? state["style"].value("styleMD", "") : "";
        v.theme = look ? state["style"].value("themeCSS", "") : "";
        if (const json slide = state.value("slide", json()); slide.is_object() &&
                                                            slide.value("deck", json()).is_string()) {
            v.slide = slide["deck"].get<std::string>() + "/" +
                      std::to_string(slide.value("index", 0));
        }
        for (const json& f : state.value("files", json::array())) {
            if (!f.value("deleted", false)) {
                v.files[f.value("name", "")] = f.value("sha256", "");
            }
        }
        return v;
    }

  private:
    int port_;
};

// One edit a client made, by what it changed: "html" and "data" of a cue, a deck's "name",
// the "look" (its style.md), a "file"'s bytes.
struct Edit {
    int client;
    int command;  // its number among the commands sent to that client
    std::string kind;
    std::string key;
    std::string value;
};

// The edit's value as the workspace holds it now, and as each snapshot in its history holds
// it.
std::vector<std::string> heldValues(const Workspace& w, const Edit& edit) {
    std::vector<std::string> out;
    const auto add = [&](const std::optional<std::string>& value) {
        if (value) {
            out.push_back(*value);
        }
    };
    const auto deckName = [](const std::optional<std::string>& text) -> std::optional<std::string> {
        const json deck = text ? json::parse(*text, nullptr, false) : json();
        return deck.is_object() ? std::optional<std::string>(deck.value("name", "")) : std::nullopt;
    };
    std::vector<fs::path> snapshots;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(w.historyURL(), error)) {
        snapshots.push_back(entry.path());
    }
    const auto endsWith = [](const fs::path& p, const std::string& suffix) {
        return p.filename().string().ends_with(suffix);
    };
    if (edit.kind == "html") {
        add(w.cueHTML(edit.key));
        for (const auto& version : w.versions(edit.key)) {
            add(read(w.historyURL() / version.token.id / "cue.html"));
        }
    } else if (edit.kind == "data") {
        if (w.cue(edit.key)) {
            out.push_back(dataOf(w.cueFolderURL(edit.key)));
        }
        for (const auto& version : w.versions(edit.key)) {
            out.push_back(dataOf(w.historyURL() / version.token.id));
        }
    } else if (edit.kind == "name") {
        add(deckName(read(w.deckFileURL(edit.key))));
        for (const fs::path& p : snapshots) {
            if (endsWith(p, "-deck." + edit.key)) {
                add(deckName(read(p / "deck.json")));
            }
        }
    } else if (edit.kind == "look") {
        add(read(w.styleURL()));
        for (const fs::path& p : snapshots) {
            if (endsWith(p, ".style")) {
                add(read(p / "style.md"));
            }
        }
    } else if (edit.kind == "file") {
        add(read(w.filesURL() / edit.key));
        for (const fs::path& p : snapshots) {
            if (endsWith(p, "-file." + edit.key)) {
                add(read(p / "file"));
            }
        }
    }
    return out;
}

TEST(CueSyncClients, TwoClientsUnderFaultsRestartsAndKillsEndEqualAndLoseNoEdit) {
    platform::testing::TestFolder folder;
    tools::CueLibraryProcess first{CUE_LIBRARY_SERVER, folder.path(), {"--hold-ms", "1500"}};
    ASSERT_TRUE(first.start());
    const int port = first.port();
    const std::string url = first.url("/api/cues");
    std::unique_ptr<tools::CueLibraryProcess> restarted;
    LibraryControl library(port);

    Client a(folder.path() / "a", folder.path() / "a.out", "macos");
    Client b(folder.path() / "b", folder.path() / "b.out", "windows");
    ASSERT_TRUE(a.start(url));
    ASSERT_TRUE(b.start(url));
    Client* clients[] = {&a, &b};

    std::mt19937 random(4242);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<Edit> edits;
    // Commands that replace an edit of the same client without a snapshot (the tool's data,
    // deck, look and file writes and deletions): the earlier edit is its own to drop.
    struct Replacing {
        int client;
        int command;
        std::string kind;
        std::string key;
    };
    std::vector<Replacing> replacing;
    int counter = 0;
    const json faults[] = {
        {{"fault", {{"op", "put"}, {"kind", "drop-before-answer"}}}},
        {{"fault", {{"op", "putDeck"}, {"kind", "status"}, {"status", 409},
                    {"body", {{"current", json::object()}}}}}},
        {{"fault", {{"op", "changes"}, {"kind", "503"}}}},
        {{"fault", {{"op", "putFile"}, {"kind", "drop-mid-body"}}}},
        {{"fault", {{"op", "style"}, {"kind", "503"}}}},
    };
    constexpr int rounds = 70;
    for (int round = 0; round < rounds; ++round) {
        if (round == 15 || round == 55) {
            // The library stops (first) or dies hard (later) and comes back on the same port
            // and state.
            if (restarted) {
                restarted->kill();
            } else {
                first.stop();
            }
            std::this_thread::sleep_for(2s);
            restarted = std::make_unique<tools::CueLibraryProcess>(
                CUE_LIBRARY_SERVER, folder.path(),
                std::vector<std::string>{"--hold-ms", "1500", "--port", std::to_string(port)});
            ASSERT_TRUE(restarted->start());
        }
        if (round == 45) {
            b.kill();
            std::this_thread::sleep_for(1s);
            ASSERT_TRUE(b.start(url));
        }
        const int who = pick(2);
        Client& c = *clients[who];
        const std::string tag = std::string(who ? "B" : "A") + "-" + std::to_string(++counter);
        const std::string cue = "c" + std::to_string(1 + pick(4));
        switch (pick(15)) {
            case 0:
            case 1:
            case 2:
            case 3: {
                const std::string html = "<div>" + tag + "</div>";
                const int n = c.send({{"do", "putCue"},
                                      {"id", cue},
                                      {"name", "Cue " + tag},
                                      {"html", html},
                                      {"x", 100 + pick(800)},
                                      {"y", 100 + pick(500)},
                                      {"visible", pick(2) == 1}});
                edits.push_back({who, n, "html", cue, html});
                break;
            }
            case 4:
                c.send({{"do", "move"}, {"id", cue}, {"x", pick(1000)}, {"y", pick(600)}});
                break;
            case 5: {
                const json value = {{"n", counter}};
                const int n = c.send({{"do", "setData"}, {"id", cue}, {"value", value}});
                edits.push_back({who, n, "data", cue, value.dump()});
                replacing.push_back({who, n, "data", cue});
                break;
            }
            case 6:
                c.send({{"do", "deleteCue"}, {"id", cue}});
                break;
            case 7: {
                const std::string deck = "d" + std::to_string(1 + pick(2));
                const int n = c.send({{"do", "putDeck"},
                                      {"id", deck},
                                      {"deck",
                                       {{"name", "Deck " + tag},
                                        {"alwaysOn", json::array()},
                                        {"slides", {{{"cues", json::array()}}}}}}});
                edits.push_back({who, n, "name", deck, "Deck " + tag});
                replacing.push_back({who, n, "name", deck});
                break;
            }
            case 8: {
                const std::string deck = "d" + std::to_string(1 + pick(2));
                const int n = c.send({{"do", "deleteDeck"}, {"id", deck}});
                replacing.push_back({who, n, "name", deck});
                break;
            }
            case 9: {
                const std::string styleMD =
                    std::string(pick(2) ? "base: dark\n" : "base: glass\n") + "Notes " + tag + "\n";
                char colour[8];
                std::snprintf(colour, sizeof colour, "#%06x", (counter * 2654435761u) & 0xffffffu);
                const int n = c.send(
                    {{"do", "style"},
                     {"styleMD", styleMD},
                     {"themeCSS", std::string(":root {\n  --brand-accent: ") + colour + ";\n}\n"}});
                edits.push_back({who, n, "look", "", styleMD});
                replacing.push_back({who, n, "look", ""});
                break;
            }
            case 10:
            case 11: {
                const std::string name = "f" + std::to_string(1 + pick(3)) + ".txt";
                const int n = c.send({{"do", "writeFile"},
                                      {"name", name},
                                      {"base64", text::encodeBase64("bytes of " + tag)}});
                edits.push_back({who, n, "file", name, "bytes of " + tag});
                replacing.push_back({who, n, "file", name});
                break;
            }
            case 12: {
                const std::string name = "f" + std::to_string(1 + pick(3)) + ".txt";
                const int n = c.send({{"do", "deleteFile"}, {"name", name}});
                replacing.push_back({who, n, "file", name});
                break;
            }
            case 13:
                if (pick(3) == 0) {
                    c.send({{"do", "slide"}});
                } else {
                    c.send({{"do", "slide"}, {"deck", "d" + std::to_string(1 + pick(2))},
                            {"index", 0}});
                }
                break;
            default:
                library.as({{"op", "put"}, {"id", cue},
                            {"cue", {{"name", "Web " + tag}, {"html", "<div>web " + tag + "</div>"},
                                     {"baseRev", 0}}}});
                break;
        }
        if (round % 6 == 3) {
            library.post(faults[pick(5)]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(900 + pick(700)));
    }
    library.post({{"clearFaults", true}});

    const Workspace wa(a.workspace());
    const Workspace wb(b.workspace());
    std::optional<View> server;
    bool equal = false;
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    while (std::chrono::steady_clock::now() < deadline) {
        server = library.view();
        if (server && viewOf(wa) == *server && viewOf(wb) == *server) {
            equal = true;
            break;
        }
        std::this_thread::sleep_for(1s);
    }
    a.kill();
    b.kill();
    ASSERT_TRUE(server);
    EXPECT_TRUE(equal) << "library " << describe(*server) << "\nA " << describe(viewOf(wa))
                       << "\nB " << describe(viewOf(wb));

    // Every edit is the client's final state or kept in its history, unless the same client
    // replaced it later itself.
    const Workspace* spaces[] = {&wa, &wb};
    const std::vector<bool> done[] = {a.answers(), b.answers()};
    const auto carriedOut = [&](int client, int command) {
        return command < static_cast<int>(done[client].size()) && done[client][command];
    };
    int checked = 0;
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.kind + " " + edit.key + " " + edit.value);
        if (!carriedOut(edit.client, edit.command)) {
            continue;
        }
        const bool replacedHere =
            std::any_of(replacing.begin(), replacing.end(), [&](const Replacing& r) {
                return r.client == edit.client && r.command > edit.command && r.kind == edit.kind &&
                       r.key == edit.key && carriedOut(r.client, r.command);
            });
        if (replacedHere) {
            continue;
        }
        ++checked;
        const auto held = heldValues(*spaces[edit.client], edit);
        EXPECT_TRUE(std::find(held.begin(), held.end(), edit.value) != held.end())
            << "lost on client " << (edit.client ? "B" : "A");
    }
    EXPECT_GT(checked, 0);
    for (const Workspace* w : spaces) {
        EXPECT_LT(w->snapshotIDs().size(), Workspace::historyLimit) << "nothing was pruned";
    }
}

}  // namespace
}  // namespace dorediz::agent
