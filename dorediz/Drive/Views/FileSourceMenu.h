#pragma once

#include <QFont>
#include <QToolButton>

#include <functional>
#include <string>

#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Model/Observable.h"

class QAction;
class QMenu;

namespace dorediz::views {
class Hover;
}

namespace dorediz::drive {

// A round icon button whose menu brings a file in from one of two sources: the place's own
// local-file picker, or Google Drive (the import's browser picker). The Drive item is disabled
// while the import fetches or offers a deck's sheets.
class FileSourceMenu final : public QToolButton {
    Q_OBJECT
  public:
    using Purpose = model::GoogleDriveImport::Purpose;

    FileSourceMenu(model::GoogleDriveImport& importer, Purpose purpose, std::string symbol,
                   const QString& help, const QString& upload, QFont::Weight weight, bool disabled,
                   std::function<void()> pickFile, QWidget* parent = nullptr);

    // The three places that take files.
    static FileSourceMenu* cueList(model::GoogleDriveImport& importer, std::function<void()> pickFile,
                                   QWidget* parent = nullptr);
    static FileSourceMenu* homeDecks(model::GoogleDriveImport& importer, std::function<void()> pickFile,
                                     QWidget* parent = nullptr);
    static FileSourceMenu* composer(model::GoogleDriveImport& importer, std::function<void()> pickFile,
                                    QWidget* parent = nullptr);

    Purpose purpose() const { return purpose_; }
    const std::string& symbol() const { return symbol_; }
    QFont::Weight weight() const { return weight_; }
    bool hovering() const;
    // The symbol's colour where the place's header draws in another than ink (invalid: ink).
    void setTint(const QColor& tint);
    const QColor& tint() const { return tint_; }
    QAction* uploadItem() const { return upload_; }
    QAction* driveItem() const { return driveItem_; }

    QSize sizeHint() const override { return {28, 28}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    model::GoogleDriveImport& importer_;
    Purpose purpose_;
    std::string symbol_;
    QFont::Weight weight_;
    QMenu* menu_;
    QAction* upload_;
    QAction* driveItem_;
    views::Hover* hover_;
    QColor tint_;
    model::Subscription phase_;
};

}  // namespace dorediz::drive
