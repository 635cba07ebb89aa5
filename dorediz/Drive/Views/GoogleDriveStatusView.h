#pragma once

#include <QString>
#include <QWidget>

#include <vector>

#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Model/Observable.h"

class QAbstractButton;
class QLabel;

namespace dorediz::drive {

// The line of status text and buttons under a place that takes files: the import's phase for
// a flow of this place's purpose, or, where files are attached and nothing runs, an offer of
// a Drive link found in the message being written. Takes no room when there is nothing to say.
class GoogleDriveStatusView final : public QWidget {
    Q_OBJECT
  public:
    using Purpose = model::GoogleDriveImport::Purpose;

    GoogleDriveStatusView(model::GoogleDriveImport& importer, Purpose purpose, QString draft = {},
                          QWidget* parent = nullptr);

    void setDraft(const QString& draft);

    // The chart sentence of a sheets offer.
    static QString offerText(const model::GoogleDriveImport::Offer& offer);

    // What shows now: the row's text (empty when nothing shows) and its buttons in order.
    QString text() const;
    std::vector<QAbstractButton*> buttons() const;
    bool busyIndicatorShown() const { return busy_ != nullptr; }
    QLabel* label() const { return label_; }

  private:
    void rebuild();
    void clear();
    QAbstractButton* addButton(const QString& title, std::function<void()> action);
    void restyle();

    model::GoogleDriveImport& importer_;
    Purpose purpose_;
    QString draft_;
    QLabel* label_ = nullptr;
    QWidget* busy_ = nullptr;
    std::vector<QAbstractButton*> buttons_;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::drive
