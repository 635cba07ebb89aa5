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

std::optional<QStringList> DialogFilePicker::pick(QWidget* parent, const Request& request) {
    QFileDialog dialog(parent, request.title);
    dialog.setModal(true);
    dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    const QStringList known = knownMimeTypes(request.mimeTypes);
    if (!known.isEmpty()) {
        dialog.setMimeTypeFilters(known);
    } else if (!request.fallbackPatterns.isEmpty()) {
        dialog.setNameFilter(request.fallbackPatterns.join(' '));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles();
}

std::optional<QStringList> ScriptedFilePicker::pick(QWidget*, const Request& request) {
    requests_.push_back(request);
    if (answers_.empty()) {
        return std::nullopt;
    }
    std::optional<QStringList> next;
    next.swap(answers_.front());
    answers_.pop_front();
    return next;
}

}  // namespace dorediz::views
