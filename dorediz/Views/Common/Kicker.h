#pragma once

#include <QLabel>

namespace dorediz::views {

// The caption above a heading: the text in upper case, 12 semibold, tracked 1.1, in brand.
class Kicker final : public QLabel {
  public:
    explicit Kicker(const QString& text, QWidget* parent = nullptr);
    static QString shown(const QString& text) { return text.toUpper(); }
};

}  // namespace dorediz::views
