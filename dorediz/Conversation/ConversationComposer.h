#pragma once

// The block at the bottom of the conversation where the user writes to the agent: the error
// row of a failed turn with Retry, the composer box (chips of the selected cue and attached
// files over the attach menu, the message field and Send or Stop), the starter bar, the Drive
// import's status and a footnote for a refused file or the session's last error. It gathers
// a message and its files and hands them to the agent session. Its state is the pane's.
// Main thread only.

#include <QAbstractButton>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/Common/StarterBar.h"
#include "dorediz/Views/ComposerTextView.h"
#include "dorediz/Views/FilePicker.h"
#include "platform/system/Clock.h"

class QLabel;
class QMimeData;
class QVariantAnimation;

namespace dorediz::drive {
class FileSourceMenu;
class GoogleDriveStatusView;
}

namespace dorediz::conversation {

// A chip of the context row: an optional symbol, the text and a close button, on a 22 px
// raised capsule in soft grey.
class ContextChip final : public QWidget {
  public:
    static constexpr int height = 22;
    ContextChip(QString text, std::optional<std::string> icon, QString help, QString remove,
                std::function<void()> onRemove, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    const std::optional<std::string>& icon() const { return icon_; }
    QAbstractButton* closeButton() const { return close_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    std::optional<std::string> icon_;
    QAbstractButton* close_;
};

// A 28 × 28 round button with one symbol: Send and Stop.
class RoundSymbolButton final : public QAbstractButton {
  public:
    static constexpr int side = 28;
    RoundSymbolButton(std::string symbol, QWidget* parent = nullptr);
    // Another size than the conversation's, with the symbol drawn `symbolSize` wide.
    void setSide(int side, qreal symbolSize);
    const std::string& symbol() const { return symbol_; }
    void setColours(QColor circle, QColor glyph);
    QColor circle() const { return circle_; }
    QColor glyph() const { return glyph_; }
    QSize sizeHint() const override { return {side_, side_}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string symbol_;
    int side_ = side;
    qreal symbolSize_ = 12;
    QColor circle_;
    QColor glyph_;
};

class ConversationComposer final : public QWidget {
  public:
    // What the pane keeps for its composer.
    struct State {
        views::ComposerState field;
        model::Observable<std::vector<QUrl>> pendingFiles;
        model::Observable<std::optional<QString>> refusal;
        views::StarterBar::Hovered hoveredStarter;
    };

    struct Environment {
        views::FilePicker* picker = nullptr;  // none: the system's open dialog
        platform::Clock* clock = nullptr;     // none: Clock::system()
        // The pane's starter pick.
        std::function<void(const agent::Starter&)> onPickStarter;
    };

    static constexpr int maxLines = 8;

    ConversationComposer(session::AgentSession& session, model::GoogleDriveImport& driveImport, State& state,
                         Environment environment, QWidget* parent = nullptr);
    ~ConversationComposer() override;

    // ---- The pane's operations
    bool canSend() const;
    void submit();
    void pickFiles();
    void attach(const std::vector<QUrl>& urls, std::string_view via);
    // Each file URL of a drop on the pane, on its own, as dropped; other items are ignored.
    void loadDroppedURLs(const QMimeData* mime);
    // A drop target's drag: one carrying file URLs is taken and sets `targeted`, any other is
    // refused; leaving clears it.
    static void dragOver(QDragMoveEvent* event, model::Observable<bool>& targeted);
    static void dragLeft(QDragLeaveEvent* event, model::Observable<bool>& targeted);
    // Brand while files are dragged over, half brand while the field has the focus, else white.
    QColor strokeColor() const;
    static QColor strokeColor(bool dropTargeted, bool focused, bool increaseContrast);
    void retry();

    // The pane's starter offer; the bar comes and goes with it.
    void setShowsStarters(bool shows);
    bool showsStarters() const { return showsStarters_; }

    // ---- What shows, for tests
    views::ComposerTextView* field() const { return field_; }
    RoundSymbolButton* sendButton() const { return send_; }
    RoundSymbolButton* stopButton() const { return stop_; }
    const std::vector<ContextChip*>& chips() const { return chips_; }
    QWidget* contextRow() const { return contextRow_; }
    QWidget* errorRow() const { return errorRow_; }
    QLabel* errorText() const { return errorText_; }
    QAbstractButton* retryButton() const { return retry_; }
    QLabel* footnote() const { return footnote_; }
    QWidget* box() const;
    views::StarterBar* starterBar() const { return starters_; }
    drive::FileSourceMenu* attachMenu() const { return attachMenu_; }
    drive::GoogleDriveStatusView* driveStatus() const { return driveStatus_; }

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    class Box;
    bool busy() const;
    void refresh();
    void refreshButtons();
    void rebuildContextRow();
    void refreshFootnote();
    void refreshErrorRow();
    void restroke();
    void takeDriveFiles(const std::vector<std::filesystem::path>& files);
    void report(const Telemetry::Event& event);

    session::AgentSession& session_;
    model::GoogleDriveImport& driveImport_;
    State& state_;
    Environment environment_;
    std::unique_ptr<views::FilePicker> ownPicker_;
    bool showsStarters_ = false;

    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    QAbstractButton* retry_ = nullptr;
    Box* box_ = nullptr;
    QWidget* contextRow_ = nullptr;
    std::vector<ContextChip*> chips_;
    drive::FileSourceMenu* attachMenu_ = nullptr;
    views::ComposerTextView* field_ = nullptr;
    RoundSymbolButton* send_ = nullptr;
    RoundSymbolButton* stop_ = nullptr;
    views::StarterBar* starters_ = nullptr;
    drive::GoogleDriveStatusView* driveStatus_ = nullptr;
    QLabel* footnote_ = nullptr;
    QVariantAnimation* starterFade_ = nullptr;
    std::vector<model::Subscription> watches_;
};

}  // namespace dorediz::conversation
