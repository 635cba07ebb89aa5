// agent-context snapshot DIR [--now DATE-TIME] [--tz ZONE] [--selected CUE]
// agent-context history DIR [--tz ZONE]
// Prints what a chat turn would send the model for the workspace at DIR: the workspace
// snapshot, or the history items from the stored anchor as a JSON array. Nothing is written.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Chat/ConversationLog.h"
#include "DoredizAgent/Chat/HistoryWindow.h"
#include "DoredizAgent/Context/ContextBuilder.h"
#include "DoredizAgent/Text/DateFormat.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Iso8601.h"

namespace {

using namespace dorediz;

constexpr const char* usageText =
    "usage: agent-context snapshot DIR [--now DATE-TIME] [--tz ZONE] [--selected CUE]\n"
    "       agent-context history DIR [--tz ZONE]\n";
const dorediz::platform::CommandLine commandLine("agent-context", usageText);

int usage() {
    return commandLine.wrong();
}

struct Options {
    std::optional<platform::Clock::WallTime> now;
    std::string zone;
    std::optional<std::string> selected;
};

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    if (argc < 3) {
        return usage();
    }
    const std::string_view command = argv[1];
    if (command != "snapshot" && command != "history") {
        return usage();
    }
    const std::filesystem::path root = argv[2];
    Options options;
    options.zone = text::systemTimeZoneId();
    for (int i = 3; i < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        const std::string value = argv[i + 1];
        if (flag == "--tz") {
            options.zone = value;
        } else if (flag == "--now" && command == "snapshot") {
            options.now = platform::parseInternetDateTime(value);
            if (!options.now) {
                std::cerr << "agent-context: --now takes an internet date-time such as "
                             "2025-03-04T08:05:00Z, not "
                          << value << "\n";
                return 2;
            }
        } else if (flag == "--selected" && command == "snapshot") {
            options.selected = value;
        } else {
            return usage();
        }
    }
    if (!text::formatDate(platform::Clock::system().now(), "HH:mm", options.zone)) {
        std::cerr << "agent-context: unknown time zone " << options.zone << "\n";
        return 2;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(root, error)) {
        std::cerr << "agent-context: " << root.string() << " is not a folder\n";
        return 1;
    }
    const agent::Workspace workspace(root);
    if (command == "snapshot") {
        std::cout << agent::ContextBuilder::snapshot(
                         workspace, agent::CallState(), options.selected,
                         options.now.value_or(platform::Clock::system().now()), options.zone)
                  << "\n";
        return 0;
    }
    const std::vector<agent::ConversationEntry> entries =
        agent::ConversationLog(workspace.conversationURL()).entries();
    const std::int64_t stored = workspace.state().historyAnchor;
    const std::size_t anchor = agent::HistoryWindow::anchor(entries, stored);
    const std::span<const agent::ConversationEntry> window(entries);
    std::cerr << "agent-context: " << entries.size() << " entries, stored anchor " << stored
              << ", history from entry " << anchor << "\n";
    const std::vector<agent::JSONValue> items =
        agent::ContextBuilder::historyItems(window.subspan(anchor), options.zone);
    std::cout << agent::JSONValue(agent::JSONValue::Array(items.begin(), items.end())).text(true)
              << "\n";
    return 0;
}
