/*
 * Turns a request's MIME types and fallback patterns into name filters and asks for files, either
 * through a modal dialog or from a queue of prepared answers. Both pickers report a cancel as
 * nothing; only the dialog one reads the filters.
 */
#include "dorediz/Views/FilePicker.h"

#include <QFileDialog>
#include <QMimeDatabase>

namespace dorediz::views {

QStringList FilePicker::knownMimeTypes(const QStringList& mimeTypes) {
    const QMimeDatabase db;
    QStringList known;
    for (const QString& name : mimeTypes) {
        if (db.mimeTypeForName(name).isValid()) {
            known << name;
        }
    }
    return known;
}

QStringList FilePicker::nameFilters(const Request& request) {
    const QMimeDatabase db;
    QStringList perKind;
    QStringList globs;
    for (const QString& name : knownMimeTypes(request.mimeTypes)) {
        const QMimeType type = db.mimeTypeForName(name);
        perKind << type.filterString();
        for (const QString& glob : type.globPatterns()) {
            if (!globs.contains(glob)) {
                globs << glob;
            }
        }
    }
    for (const QString& glob : request.fallbackPatterns) {
        if (!globs.contains(glob)) {
            globs << glob;
        }
    }
    // With no pattern at all the caller gets an empty list, and pick then sets no filter on the
    // dialog.
    if (globs.isEmpty()) {
        return {};
    }
    if (perKind.size() == 1 && request.fallbackPatterns.isEmpty()) {
        return perKind;
    }
    // With PNG and PDF known and "*.pptx" as fallback, this gives "Supported files (*.png *.pdf
    // *.pptx)", then one filter each for PNG and PDF. Fallback patterns get no filter of their
    // own.
    QStringList filters{"Supported files (" + globs.join(' ') + ")"};
    filters << perKind;
    return filters;
}

std::optional<QStringList> DialogFilePicker::pick(QWidget* parent, const Request& request) {
    QFileDialog dialog(parent, request.title);
    dialog.setModal(true);
    dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (const QStringList filters = nameFilters(request); !filters.isEmpty()) {
        dialog.setNameFilters(filters);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles();
}

std::optional<QStringList> ScriptedFilePicker::pick(QWidget*, const Request& request) {
    // Recorded before the queue is checked, so picks that end as a cancel are kept too.
    requests_.push_back(request);
    if (answers_.empty()) {
        return std::nullopt;
    }
    std::optional<QStringList> next;
    // The answer is swapped out before pop_front destroys its slot.
    next.swap(answers_.front());
    answers_.pop_front();
    return next;
}

}  // namespace dorediz::views
