#pragma once

#include <QWidget>

namespace dorediz::support::views {

// Vuda's round portrait, drawn by us, with a hairline ring; hidden from accessibility.
class VudaFace final : public QWidget {
  public:
    explicit VudaFace(int size, QWidget* parent = nullptr);
    // The portrait at `size` logical pixels for `devicePixelRatio`, circle-clipped.
    static QPixmap picture(int size, qreal devicePixelRatio);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int size_;
};

// The "internal" capsule of accounts the service calls internal.
QWidget* internalTag(QWidget* parent);

}  // namespace dorediz::support::views
