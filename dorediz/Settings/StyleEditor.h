#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "dorediz/Model/Observable.h"
#include "platform/runtime/Sleep.h"

class QLabel;

namespace dorediz::session {
class AgentSession;
}

namespace dorediz::settings {

// The text field of the style notes; it says when it gains and loses the keyboard focus.
class StyleTextEdit final : public QPlainTextEdit {
    Q_OBJECT
  public:
    using QPlainTextEdit::QPlainTextEdit;
    std::function<void(bool focused)> onFocus;

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// The style notes, "style.md", edited in place: saved 500 ms after the last change on the
// session's clock and at once when the editor loses the focus. While it has the focus, changes
// made elsewhere are not taken in, so the typed text wins. A refused save keeps the text and
// shows why under it.
class StyleEditor final : public QWidget {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds saveDelay{500};
    static constexpr int lineHeight = 16;
    static constexpr int minimumHeight = 96;
    static constexpr int maximumHeight = 320;
    static constexpr const char* hint = "Saved as you type. Keep the first line: it names the base look.";

    explicit StyleEditor(session::AgentSession& agent, QWidget* parent = nullptr);
    ~StyleEditor() override;

    // Lines (pieces between line feeds, an empty text one) × 16 + 18, held in 96…320.
    static int editorHeight(const QString& text);
    // With a final line feed unless empty.
    static std::string stored(const QString& text);

    const QString& text() const { return text_; }
    const std::optional<QString>& problem() const { return problem_; }
    bool focused() const { return focused_; }
    bool savePending() const { return saveTask_.isPending(); }
    StyleTextEdit* editor() const { return editor_; }
    QWidget* frame() const { return frame_; }
    QLabel* note() const { return note_; }
    QColor outline() const;
    void save();

  private:
    void edited();
    void focusChanged(bool focused);
    void outsideChange(const std::string& styleMD);
    void showProblem(std::optional<QString> problem);

    session::AgentSession& agent_;
    QString text_;
    std::optional<QString> problem_;
    bool focused_ = false;
    bool contrast_;
    QWidget* frame_;
    StyleTextEdit* editor_;
    QLabel* note_;
    std::vector<model::Subscription> subscriptions_;
    // Last: cancelled before the editor it saves goes.
    platform::MainTimer saveTask_;
};

}  // namespace dorediz::settings
