#include "dorediz/Conversation/ComposerAttachments.h"

#include <QMimeDatabase>
#include <QSet>

#include "DoredizAgent/Cues/FileEntry.h"
#include "dorediz/Views/Common/SendGlyph.h"

namespace dorediz::conversation {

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
        if (const auto refused = agent::FileEntry::refusal(name)) {
            refusal = QString::fromStdString(*refused);
            if (report) {
                report(Telemetry::FileRefused{agent::FileEntry::extensionLabel(name), std::string(via)});
            }
            continue;
        }
        if (!held.contains(url)) {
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
    return pickerRequest([&db](const QString& name) { return db.mimeTypeForName(name).isValid(); });
}

}  // namespace dorediz::conversation
