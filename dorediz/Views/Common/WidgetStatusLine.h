#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

#include "dorediz/Model/Observable.h"
#include "platform/runtime/Sleep.h"

class QLabel;

namespace dorediz::model {
class AppModel;
}

namespace dorediz::views {

class MarkGlyph;

// The floating widget's status: the mark, lit while the camera is in use, and one text: what
// needs attention, else how long the call has run (redrawn each second from its first
// drawing, and only while it is drawn), else "Ready". The text keeps its natural size.
class WidgetStatusLine final : public QWidget {
  public:
    enum class Kind { attention, elapsed, ready };
    struct Content {
        bool markLit = false;
        Kind kind = Kind::ready;
        QString text;
        QColor colour;
        QFont font;
    };
    // `elapsed` is the call clock at the moment drawn; it is shown only while a call is
    // tracked (else "Camera in use").
    static Content contentFor(const std::optional<std::string>& attention, bool cameraActive,
                              bool callTracked, const std::string& elapsed, bool increaseContrast);

    WidgetStatusLine(model::AppModel& model, qreal markSize, QWidget* parent = nullptr);

    void setAttentionLabel(std::optional<std::string> label);
    Content content() const;

    MarkGlyph* mark() const { return mark_; }
    QLabel* text() const { return text_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void refresh();
    void tick();

    model::AppModel& model_;
    std::optional<std::string> attention_;
    MarkGlyph* mark_;
    QLabel* text_;
    platform::MainTimer timer_;
    model::Subscription activityFeed_;
    model::Subscription callFeed_;
};

}  // namespace dorediz::views
