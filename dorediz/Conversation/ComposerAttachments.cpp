/*
 * Gathers files for a composer from the picker, dropped or pasted URLs and starter samples, and
 * decides which are kept. Picked paths become URLs first, and the attach functions then filter
 * them by name and drop duplicates. No state is held here: the lists and the refusal belong to the
 * caller, who passes them in on each call.
 */
#include "dorediz/Conversation/ComposerAttachments.h"

#include <QMimeDatabase>
#include <QSet>

#include <unordered_set>

#include "DoredizAgent/Cues/FileEntry.h"
#include "dorediz/Views/Common/SendGlyph.h"
#include "dorediz/Views/Common/StarterBar.h"

namespace dorediz::conversation {

// Files alone are enough to send, so the draft is looked at only when there are none.
bool ComposerAttachments::canSend(const QString& draft, const std::vector<QUrl>& files) {
    return !files.empty() || views::SendGlyph::canSend(draft);
}

void ComposerAttachments::attach(const std::vector<QUrl>& urls, std::string_view via, std::vector<QUrl>& files,
                                 std::optional<QString>& refusal,
                                 const std::function<void(const Telemetry::Event&)>& report) {
    // A set beside the list keeps a paste of many files linear.
    QSet<QUrl> held(files.begin(), files.end());
    for (const QUrl& url : urls) {
        const std::string name = url.fileName().toStdString();
        // The decision rests on the file name; the file itself is not opened here. A refused file
        // is skipped and the rest of the batch goes on.
        if (const auto refused = agent::FileEntry::refusal(name)) {
            refusal = QString::fromStdString(*refused);
            if (report) {
                report(Telemetry::FileRefused{agent::FileEntry::extensionLabel(name), std::string(via)});
            }
            continue;
        }
        if (!held.contains(url)) {
            // Keeping the set in step means a URL that occurs twice within one batch is also added
            // once.
            held.insert(url);
            files.push_back(url);
        }
    }
}

views::FilePicker::Request ComposerAttachments::pickerRequest(const std::function<bool(const QString&)>& known) {
    views::FilePicker::Request request;
    request.title = "Attach a file";
    request.multiple = true;
    request.mimeTypes = {"image/png", "image/jpeg", "image/gif", "image/webp", "image/svg+xml",
                         "application/pdf", "text/plain", "text/csv", "application/json", "text/html"};
    if (known("text/markdown")) {
        request.mimeTypes << "text/markdown";
    } else {
        // Plain text (already offered) stands in; the patterns keep Markdown files in view.
        request.fallbackPatterns << "*.md" << "*.markdown";
    }
    const QString pptx = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
    if (known(pptx)) {
        request.mimeTypes << pptx;
    }
    return request;
}

views::FilePicker::Request ComposerAttachments::pickerRequest() {
    const QMimeDatabase db;
    // The lambda borrows the local database, which is fine because the request is built before
    // this returns and does not keep the lambda.
    return pickerRequest([&db](const QString& name) { return db.mimeTypeForName(name).isValid(); });
}

void ComposerAttachments::attach(const std::vector<QUrl>& urls, std::string_view via,
                                 model::Observable<std::vector<QUrl>>& files,
                                 model::Observable<std::optional<QString>>& refusal,
                                 const std::function<void(const Telemetry::Event&)>& report) {
    if (urls.empty()) {
        return;
    }
    // The rules run on copies, and the comparisons afterwards decide what is published. A batch of
    // files already in the list therefore sets neither value, and a refusal equal to the current
    // one is not set again.
    std::vector<QUrl> taken = files();
    std::optional<QString> refused = refusal();
    attach(urls, via, taken, refused, report);
    if (taken != files()) {
        files.set(std::move(taken));
    }
    if (refused != refusal()) {
        refusal.set(std::move(refused));
    }
}

std::optional<std::vector<QUrl>> ComposerAttachments::pickFiles(views::FilePicker& picker, QWidget* parent) {
    const auto chosen = picker.pick(parent, pickerRequest());
    // A cancelled dialog stays distinct from an empty list, so callers can tell that nothing was
    // chosen.
    if (!chosen) {
        return std::nullopt;
    }
    std::vector<QUrl> urls;
    urls.reserve(std::size_t(chosen->size()));
    for (const QString& path : *chosen) {
        urls.push_back(QUrl::fromLocalFile(path));
    }
    return urls;
}

std::vector<QUrl> ComposerAttachments::fileURLs(const std::vector<std::filesystem::path>& files) {
    std::vector<QUrl> urls;
    urls.reserve(files.size());
    for (const auto& file : files) {
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    }
    return urls;
}

std::vector<QUrl> ComposerAttachments::withStarterSample(std::vector<QUrl> files, const agent::Starter& starter,
                                                         const std::filesystem::path& tempLocation) {
    std::unordered_set<QString> samples;
    // Collects the sample names of all starters, not just this one, because the list may still
    // hold the sample of an earlier pick.
    for (const agent::Starter& any : agent::Starters::all()) {
        if (any.attachment) {
            samples.insert(QString::fromStdString(any.attachment->first));
        }
    }
    // Must run before the new sample is added, since its name can be in the set too and it would
    // be removed again. With report.pdf and an old sample in the list, report.pdf stays and the
    // new sample follows it.
    std::erase_if(files, [&](const QUrl& url) { return samples.count(url.fileName()) > 0; });
    // A starter without a sample yields no URL, and the list is then returned with just the old
    // samples gone.
    if (const auto sample = views::StarterBar::attachmentURL(starter, tempLocation)) {
        files.push_back(*sample);
    }
    return files;
}

}  // namespace dorediz::conversation
