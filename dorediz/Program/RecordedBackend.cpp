/*
 * Applies the recorded backend choice at startup. applyFromEnvironment reads the record, and parse
 * checks it against the running executable and yields a table or a launcher command. A table goes
 * into DOREDIZ_BACKEND and the process carries on; a launcher takes the process over through
 * execv. The environment is the state that guards this: with DOREDIZ_BACKEND or the relaunch mark
 * already set, the record is not even read.
 */
#include "dorediz/Program/RecordedBackend.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>

#include "DoredizAgent/Text/JSONValue.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Folders.h"
#include "platform/system/Log.h"

namespace dorediz::program {

namespace fs = std::filesystem;

namespace {

// A record is a few hundred bytes.
constexpr std::size_t maxRecordBytes = 16 * 1024;

// A variable set to the empty string counts as unset.
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

// None has two meanings, told apart by `malformed`: it is filled for an unusable record and left
// untouched for one that belongs to another executable, which the caller passes over in silence.
std::optional<RecordedBackend::Choice> RecordedBackend::parse(std::string_view json,
                                                              const fs::path& self,
                                                              std::string* malformed) {
    const auto bad = [malformed](const char* why) -> std::optional<Choice> {
        if (malformed) {
            *malformed = why;
        }
        return std::nullopt;
    };
    const auto record = agent::JSONValue::tryParse(json);
    if (!record || !record->object()) {
        return bad("not a JSON object");
    }
    // Another build's app (or an installed one) keeps its own backend.
    const std::string* app = record->stringMember("app");
    if (!app || !fs::path(*app).is_absolute()) {
        return bad("no absolute \"app\"");
    }
    std::error_code error;
    // Compares the files themselves, not the spelling of their paths, so a symlink to this
    // executable matches. An error, as when the recorded app no longer exists, counts as another
    // app.
    if (!fs::equivalent(*app, self, error) || error) {
        return std::nullopt;
    }
    Choice choice;
    // A table wins when the record holds both; the launcher is then not looked at.
    if (const std::string* table = record->stringMember("backend")) {
        if (!fs::path(*table).is_absolute()) {
            return bad("the \"backend\" is not an absolute path");
        }
        choice.table = *table;
        return choice;
    }
    const agent::JSONValue* launcher = record->member("launcher");
    if (!launcher || !launcher->array() || launcher->array()->empty()) {
        return bad("neither a \"backend\" nor a \"launcher\"");
    }
    for (const agent::JSONValue& word : *launcher->array()) {
        // The words reach execv as C strings, where an embedded NUL would cut one short.
        if (!word.string() || word.string()->find('\0') != std::string::npos) {
            return bad("the \"launcher\" is not a list of words");
        }
        choice.launcher.push_back(*word.string());
    }
    // execv searches no PATH, and a relative path would depend on the folder the desktop starts
    // the app in. The list is known to have a first word from the check for an empty array.
    if (!fs::path(choice.launcher.front()).is_absolute()) {
        return bad("the \"launcher\" does not start with an absolute path");
    }
    return choice;
}

fs::path RecordedBackend::recordPath() {
    return platform::Folders::config() / fileName;
}

void RecordedBackend::applyFromEnvironment(const std::vector<std::string>& arguments,
                                           const std::optional<std::string>& url) {
    if (isSet("DOREDIZ_BACKEND") || isSet(relaunchName)) {
        return;
    }
    const fs::path path = recordPath();
    const auto named = [&path](const std::string& why) {
        std::cerr
            << "dorediz: the recorded backend choice "
            << platform::Log::escaped(path.string() + " " + why)
            << "; the app runs against its own table until scripts/run records a choice again\n";
    };
    std::error_code error;
    const std::optional<std::string> text =
        platform::AtomicFile::read(path, maxRecordBytes, &error);
    // A record that does not exist is the ordinary case and is passed over without a word; other
    // failures to read it are named.
    if (!text) {
        if (error == std::errc::invalid_argument) {
            named("is not a regular file");
        } else if (error == std::errc::file_too_large) {
            named("is too large");
        } else if (error != std::errc::no_such_file_or_directory) {
            named("cannot be read (" + error.message() + ")");
        }
        return;
    }
    // The link names the binary that is running, whatever argv[0] says.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return;
    }
    std::string malformed;
    const std::optional<Choice> choice = parse(*text, self, &malformed);
    if (!choice) {
        if (!malformed.empty()) {
            named("is unusable (" + malformed + ")");
        }
        return;
    }
    if (!choice->table.empty()) {
        ::setenv("DOREDIZ_BACKEND", choice->table.c_str(), 1);
        return;
    }
    // A launcher of ["/opt/run", "local"] with the argument "--hidden" becomes: /opt/run local --
    // --hidden.
    std::vector<std::string> words = choice->launcher;
    words.emplace_back("--");
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These point into the strings of `words`, so `words` must not change from here until execv.
    std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    ::setenv(relaunchName, "1", 1);
    // Set before execv, which hands on the environment as it is then. Both variables are taken out
    // again if execv returns, so later child processes do not inherit them.
    if (url) {
        ::setenv(urlName, url->c_str(), 1);
    }
    ::execv(pointers.front(), pointers.data());
    // Still here: the app runs as before, against its built-in table.
    std::cerr << "dorediz: the recorded backend's launcher " << choice->launcher.front()
              << " cannot start (" << std::strerror(errno) << ")\n";
    ::unsetenv(relaunchName);
    ::unsetenv(urlName);
}

}  // namespace dorediz::program
