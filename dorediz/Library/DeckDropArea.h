#pragma once

#include <QWidget>

#include <functional>

class QMimeData;

namespace dorediz::library {

// Where a deck comes in by drop: the whole area takes every drag, so that every drop reaches
// the import, and says it is targeted only while the drag carries a local file. What the drop
// holds is the import's to judge.
class DeckDropArea : public QWidget {
  public:
    DeckDropArea(std::function<void(bool targeted)> onTargeted, std::function<void(const QMimeData&)> onDrop,
                 QWidget* parent = nullptr);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    std::function<void(bool)> onTargeted_;
    std::function<void(const QMimeData&)> onDrop_;
};

}  // namespace dorediz::library
