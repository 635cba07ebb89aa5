#pragma once

// The rules every composer that sends to the agent shares, so the conversation's and the
// Home screen's refuse and send alike: what may be sent, the files the picker offers, and how
// a list of files from one source is taken in. Main thread only.

#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Tools/Starters.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "dorediz/Views/FilePicker.h"

namespace dorediz::conversation {

struct ComposerAttachments {
    // Where a file came from, as reported with a refusal.
    static constexpr std::string_view picker = "picker";
    static constexpr std::string_view drop = "drop";
    static constexpr std::string_view paste = "paste";
    static constexpr std::string_view drive = "drive";

    // Text other than white space and line breaks, or at least one file.
    static bool canSend(const QString& draft, const std::vector<QUrl>& files);

    // Takes `urls` in order: a file the agent cannot read sets `refusal` (a later one wins)
    // and is reported as "file_refused" with its extension label and `via`; any other is
    // appended to `files` unless an equal URL is there already. An accepted file leaves an
    // earlier refusal in place.
    static void attach(const std::vector<QUrl>& urls, std::string_view via, std::vector<QUrl>& files,
                       std::optional<QString>& refusal,
                       const std::function<void(const Telemetry::Event&)>& report);

    // The same over a composer's published files and refusal, each set only when it changed.
    static void attach(const std::vector<QUrl>& urls, std::string_view via,
                       model::Observable<std::vector<QUrl>>& files, model::Observable<std::optional<QString>>& refusal,
                       const std::function<void(const Telemetry::Event&)>& report);
    // The files the user picks in the composers' open dialog; none for a cancel.
    static std::optional<std::vector<QUrl>> pickFiles(views::FilePicker& picker, QWidget* parent);
    // Local files as file URLs, in order.
    static std::vector<QUrl> fileURLs(const std::vector<std::filesystem::path>& files);

    // Several files, no folders: pictures, PDF, plain text, CSV, JSON, HTML, Markdown (plain
    // text stands in where the MIME database lacks it) and PowerPoint (left out where it is
    // unknown). `known` answers whether the database knows a type.
    static views::FilePicker::Request pickerRequest(const std::function<bool(const QString&)>& known);
    static views::FilePicker::Request pickerRequest();

    // `files` after picking `starter`: every file named like any starter's sample goes (an
    // earlier pick's, and a file of the user's with such a name), then this starter's sample
    // is written under `tempLocation` and added when it has one.
    static std::vector<QUrl> withStarterSample(std::vector<QUrl> files, const agent::Starter& starter,
                                               const std::filesystem::path& tempLocation);
};

}  // namespace dorediz::conversation
