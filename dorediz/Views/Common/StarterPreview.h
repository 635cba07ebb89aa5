#pragma once

#include <QString>
#include <QWidget>

#include <string>

#include "DoredizAgent/Tools/Starters.h"

class QLabel;

namespace dorediz::views {

class StarterThumbnail;

// The card shown beside the starter pill the pointer rests on: the result's picture in the
// host's look, the starter's name and its description in at most two lines.
class StarterPreview final : public QWidget {
  public:
    static constexpr int cardWidth = 196;
    static constexpr int padding = 8;
    static constexpr qreal thumbnailWidth = 180;
    static constexpr qreal thumbnailHeight = 101.25;
    // `text` in at most two lines of `lineWidth` in `font`, broken with a newline where it wraps
    // (the labels do not wrap), the second ending in an ellipsis when more would follow.
    static QString twoLines(const QString& text, const QFont& font, int lineWidth);

    StarterPreview(const agent::Starter& starter, const std::string& preset, QWidget* parent = nullptr);

    StarterThumbnail* thumbnail() const { return thumbnail_; }
    QLabel* name() const { return name_; }
    QLabel* description() const { return description_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void recolour();

    StarterThumbnail* thumbnail_;
    QLabel* name_;
    QLabel* description_;
};

}  // namespace dorediz::views
