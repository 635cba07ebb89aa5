#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

class QWidget;

namespace dorediz::views {

// The open-panel seam every place that picks files goes through.
class FilePicker {
  public:
    struct Request {
        QString title;
        bool multiple = false;
        // MIME types the files may have; each kept only when the system's MIME database knows
        // it. `fallbackPatterns` ("*.pptx" …) join them in the filter of every kind, and stand
        // alone when none of them is known.
        QStringList mimeTypes;
        QStringList fallbackPatterns;
    };

    virtual ~FilePicker() = default;
    // The chosen paths (one or more files, never folders), or nothing when cancelled.
    virtual std::optional<QStringList> pick(QWidget* parent, const Request& request) = 0;

    // The MIME types of `request` the system knows.
    static QStringList knownMimeTypes(const QStringList& mimeTypes);
    // The dialog's name filters: with several kinds, one filter of them all first (so every
    // allowed file shows at once), then one per kind.
    static QStringList nameFilters(const Request& request);
};

// A modal QFileDialog.
class DialogFilePicker final : public FilePicker {
  public:
    std::optional<QStringList> pick(QWidget* parent, const Request& request) override;
};

// For tests: answers each pick with the next given answer (paths, or nothing for a cancel),
// cancelling once the answers run out. Keeps the requests it was given.
class ScriptedFilePicker final : public FilePicker {
  public:
    void answer(QStringList paths) { answers_.push_back(std::move(paths)); }
    void cancel() { answers_.push_back(std::nullopt); }
    std::optional<QStringList> pick(QWidget* parent, const Request& request) override;
    const std::deque<Request>& requests() const { return requests_; }

  private:
    std::deque<std::optional<QStringList>> answers_;
    std::deque<Request> requests_;
};

}  // namespace dorediz::views
