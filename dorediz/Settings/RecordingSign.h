#pragma once

#include <QColor>
#include <QToolButton>

#include <vector>

#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"

class QAction;

namespace dorediz::settings {

// The red "Recording" badge of a recorded call: shown only while the recorder records, a flat
// menu button (no arrow) with a 7 × 7 red dot and "Recording" (12 medium, ink); its menu says
// what is kept and offers "Don’t Keep This Call", which drops the call's recording.
class RecordingSign final : public QToolButton {
    Q_OBJECT
  public:
    static constexpr const char* tooltipText = "This call is being recorded on this computer";
    static constexpr const char* accessibleText = "Recording this call";
    static constexpr const char* keptText =
        "This call is kept on this computer: your camera, both voices and your cues.";
    static constexpr const char* discardText = "Don\u2019t Keep This Call";

    // The sign's red, which the widget's folded pill uses too.
    static const QColor& red();

    explicit RecordingSign(model::CallRecorder& recorder, QWidget* parent = nullptr);

    QAction* discardAction() const { return discard_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    model::CallRecorder& recorder_;
    QAction* discard_;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::settings
