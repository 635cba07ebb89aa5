/*
 * Gives tests real .pptx decks, plus the small file and process helpers needed to make them.
 * writeSampleDeck builds a JSON description and hands it to writeDecksWithLibreOffice, which first
 * tries to copy finished decks out of a cache and otherwise runs the Python script through
 * runProgram, checks the result and fills the cache. The cache lives on disk and is shared by test
 * processes, so an entry counts as usable once its "complete" file exists. When copying into the
 * cache fails, the decks at the caller's paths still stand.
 */
#include "DoredizAgent/tests/LibreOfficeDecks.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "DoredizAgent/Text/Sha256.h"

extern char** environ;

namespace dorediz::agent::testing {

#ifndef DOREDIZ_TEST_SOURCE_DIR
#error "DOREDIZ_TEST_SOURCE_DIR names the source tree"
#endif

// mkdtemp replaces the X's in place, which is why the pattern is a writable string; afterwards it
// holds the real name.
TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dorediz-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error_code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A file that can't be opened reads as an empty string, with no exception.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

int runProgram(const std::vector<std::string>& argv, const std::filesystem::path& directory,
               const std::filesystem::path& stdinFile, const std::filesystem::path& stdoutFile,
               const std::filesystem::path& stderrFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order they are added, so relative redirect paths below
    // are resolved inside `directory`.
    if (!directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    }
    if (!stdinFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, stdinFile.c_str(), O_RDONLY, 0);
    }
    if (!stdoutFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!stderrFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself. No child exists then, so there is nothing to
    // wait for.
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait; giving up then would leave the child unreaped and its
    // status unknown.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Decks already written for the same description by an earlier test process of this build:
// each test runs in a process of its own, and LibreOffice runs one at a time on the machine.
std::filesystem::path deckCache(const nlohmann::json& description, const std::string& script) {
#ifdef DOREDIZ_TEST_BINARY_DIR
    // Target paths differ from run to run but don't change the deck, so they are left out of the
    // key; for a PDF what counts is that one is wanted. The script's bytes are hashed too, so
    // editing it leads to a new entry.
    nlohmann::json key = description;
    for (auto& deck : key.at("decks")) {
        deck.erase("path");
        if (deck.contains("pdf")) {
            deck["pdf"] = true;
        }
    }
    return std::filesystem::path(DOREDIZ_TEST_BINARY_DIR) / "deck-cache" /
           text::sha256Hex(key.dump() + readFile(script));
#else
    (void)description;
    (void)script;
    return {};
#endif
}

std::vector<std::pair<std::filesystem::path, std::string>> outputs(
    const nlohmann::json& description) {
    std::vector<std::pair<std::filesystem::path, std::string>> out;
    std::size_t n = 0;
    for (const auto& deck : description.at("decks")) {
        out.emplace_back(deck.at("path").get<std::string>(), "deck-" + std::to_string(n) + ".pptx");
        if (deck.contains("pdf")) {
            out.emplace_back(deck.at("pdf").get<std::string>(),
                             "deck-" + std::to_string(n) + ".pdf");
        }
        // Counts decks, not files, so a deck's .pptx and .pdf share a number: if just the second
        // has a PDF, the names are deck-0.pptx, deck-1.pptx and deck-1.pdf.
        ++n;
    }
    return out;
}

}  // namespace

std::string writeDecksWithLibreOffice(const nlohmann::json& description,
                                      const std::filesystem::path& scratch) {
    const std::string script = std::string(DOREDIZ_TEST_SOURCE_DIR) + "/tools/decks/make-pptx.py";
    const std::filesystem::path cache = deckCache(description, script);
    std::error_code ignored;
    if (!cache.empty() && std::filesystem::exists(cache / "complete")) {
        bool copied = true;
        for (const auto& [target, name] : outputs(description)) {
            std::error_code failed;
            std::filesystem::copy_file(cache / name, target,
                                       std::filesystem::copy_options::overwrite_existing, failed);
            copied = copied && !failed;
        }
        // One failed copy is enough to fall through and run LibreOffice for the whole description.
        if (copied) {
            return {};
        }
    }

    const auto descriptionFile = scratch / "decks.json";
    writeFile(descriptionFile, description.dump());
    const int status = runProgram({"/usr/bin/python3", script, descriptionFile.string()});
    if (status != 0) {
        return "make-pptx.py exited with " + std::to_string(status) +
               " (are libreoffice-impress and python3-uno installed?)";
    }
    // An exit status of 0 isn't taken as proof: each .pptx must be on disk too.
    for (const auto& deck : description.at("decks")) {
        if (!std::filesystem::exists(deck.at("path").get<std::string>())) {
            return "LibreOffice wrote no " + deck.at("path").get<std::string>();
        }
    }
    if (!cache.empty()) {
        // Filled under a private name and renamed into place, so no reader sees half of it;
        // when another process got there first, its copy stays.
        const auto staging =
            cache.parent_path() / (cache.filename().string() + ".tmp-" + std::to_string(getpid()));
        std::filesystem::create_directories(staging, ignored);
        bool staged = !ignored;
        for (const auto& [target, name] : outputs(description)) {
            std::error_code failed;
            std::filesystem::copy_file(target, staging / name,
                                       std::filesystem::copy_options::overwrite_existing, failed);
            staged = staged && !failed;
        }
        if (staged) {
            writeFile(staging / "complete", "");
            // The marker went in before this rename, so an entry that becomes visible already has
            // it. Renaming onto a filled folder fails, and the cleanup below then removes this
            // process's copy; after a successful rename nothing is left at the staging name.
            std::filesystem::rename(staging, cache, ignored);
        }
        std::filesystem::remove_all(staging, ignored);
    }
    return {};
}

std::filesystem::path writeSampleDeck(const std::filesystem::path& folder, const std::string& name,
                                      int slides, int pictureEvery) {
    const auto out = folder / name;
    nlohmann::json list = nlohmann::json::array();
    for (int i = 1; i <= slides; ++i) {
        nlohmann::json slide = {{"title", "Slide " + std::to_string(i)},
                                {"body", {"Revenue grew in every region", "Hiring on plan"}},
                                {"notes", "Notes for slide " + std::to_string(i)}};
        // Testing for zero first avoids a division by zero and lets 0 mean no pictures. With 7
        // slides and pictureEvery 3, slides 3 and 6 get one.
        if (pictureEvery > 0 && i % pictureEvery == 0) {
            // The colour follows the slide number, so pictures differ: slide 3 gets 3, 252, 90.
            // The parts stay within 0 to 255 up to slide 255.
            slide["picture"] = {{"width", 640}, {"height", 480}, {"rgb", {i, 255 - i, 90}}};
        }
        list.push_back(slide);
    }
    const nlohmann::json description = {{"decks", {{{"path", out.string()}, {"slides", list}}}}};
    if (const auto error = writeDecksWithLibreOffice(description, folder); !error.empty()) {
        throw std::runtime_error(error);
    }
    return out;
}

}  // namespace dorediz::agent::testing
