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

extern char** environ;

namespace dorediz::agent::testing {

#ifndef DOREDIZ_TEST_SOURCE_DIR
#error "DOREDIZ_TEST_SOURCE_DIR names the source tree"
#endif

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dorediz-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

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
               const std::filesystem::path& stdinFile, const std::filesystem::path& stdoutFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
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
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string writeDecksWithLibreOffice(const nlohmann::json& description,
                                      const std::filesystem::path& scratch) {
    const auto descriptionFile = scratch / "decks.json";
    writeFile(descriptionFile, description.dump());
    const std::string script = std::string(DOREDIZ_TEST_SOURCE_DIR) + "/tools/decks/make-pptx.py";
    const int status = runProgram({"/usr/bin/python3", script, descriptionFile.string()});
    if (status != 0) {
        return "make-pptx.py exited with " + std::to_string(status) +
               " (are libreoffice-impress and python3-uno installed?)";
    }
    for (const auto& deck : description.at("decks")) {
        if (!std::filesystem::exists(deck.at("path").get<std::string>())) {
            return "LibreOffice wrote no " + deck.at("path").get<std::string>();
        }
    }
    return {};
}

}  // namespace dorediz::agent::testing
