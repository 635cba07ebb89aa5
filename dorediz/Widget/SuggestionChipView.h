#pragma once

// The live follower's suggestion as a small capsule in the folded row: what it suggests and
// the words that prompted it, "Show" (Ctrl+Alt+S), once shown the way back, and a close
// button. It only forwards to the session, which owns the camera, the bookkeeping and the
// reports. A suggestion with a new id gets a new chip, with its transition.

#include <QWidget>

#include <optional>
#include <vector>

#include "dorediz/Model/Observable.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Widget/BubbleShadow.h"

class QAbstractButton;
class QLabel;

namespace dorediz::widget {

class SuggestionChip;

class SuggestionChipView final : public QWidget {
  public:
    using Chip = session::AgentSession::SuggestionChip;
    static constexpr int height = 34;
    static constexpr int quoteWidth = 180;
    static constexpr const char* shortcut = "Ctrl+Alt+S";

    explicit SuggestionChipView(session::AgentSession& agent, QWidget* parent = nullptr);
    ~SuggestionChipView() override;

    // The take-back button's title for a shown suggestion.
    static QString backLabel(const Chip& chip);
    // The quote between curly quotes on one line, cut at the end to `width` px.
    static QString quoteText(const QString& quote, int width);

    SuggestionChip* chip() const { return chip_; }
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void apply(const std::optional<Chip>& chip);

    session::AgentSession& agent_;
    SuggestionChip* chip_ = nullptr;
    std::vector<model::Subscription> watching_;
};

// One suggestion's capsule.
class SuggestionChip final : public QWidget {
  public:
    SuggestionChip(session::AgentSession& agent, const SuggestionChipView::Chip& chip, QWidget* parent = nullptr);

    const std::string& id() const { return id_; }
    QLabel* title() const { return title_; }
    QLabel* quote() const { return quote_; }
    QAbstractButton* showButton() const { return show_; }
    QAbstractButton* backButton() const { return back_; }
    QAbstractButton* closeButton() const { return close_; }
    // The capsule inside the chip's shadow margins.
    QRectF capsule() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string id_;
    QLabel* title_ = nullptr;
    QLabel* quote_ = nullptr;
    QAbstractButton* show_ = nullptr;
    QAbstractButton* back_ = nullptr;
    QAbstractButton* close_ = nullptr;
    BubbleShadow shadow_;
};

}  // namespace dorediz::widget
