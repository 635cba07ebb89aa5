#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QUrl>
#include <QWidget>

#include <vector>

#include "dorediz/Account/AuthProvider.h"
#include "dorediz/Model/AppModel.h"

class QLabel;
class QPainter;

namespace dorediz::onboarding {

// The four coloured squares of one provider's mark, from the top-left corner, the grid taken
// from the shorter side.
class MicrosoftMark final : public QWidget {
  public:
    explicit MicrosoftMark(QWidget* parent = nullptr);
    static void draw(QPainter& painter, const QRectF& frame);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// One provider's 260 × 40 white button: its mark and "Continue with NAME". Every click calls
// the action; half transparent while disabled.
class SignInButton final : public QAbstractButton {
  public:
    SignInButton(account::AuthProvider provider, std::function<void()> action, QWidget* parent = nullptr);

    account::AuthProvider provider() const { return provider_; }
    bool hovering() const { return hovering_; }
    QSize sizeHint() const override { return {260, 40}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    account::AuthProvider provider_;
    QIcon picture_;  // none for the drawn mark
    QRect markRect_;
    bool hovering_ = false;
};

// The screen while nobody is signed in: the product, one button per offered provider, the
// browser hint, the terms line and, only while the model has a message, a status row with a
// spinner. It follows the account state and the message; the model does the signing in.
class SignInView final : public QWidget {
  public:
    struct Links {
        QUrl terms;
        QUrl privacy;
        // The agent runs on this computer (the local backend), which the footnote says.
        bool localAgent = false;
    };
    // Links default to the product site's pages and the agent the backend settings name.
    explicit SignInView(model::AppModel& model, std::optional<Links> links = std::nullopt, QWidget* parent = nullptr);
    ~SignInView() override;

    const std::vector<SignInButton*>& buttons() const { return buttons_; }
    QWidget* statusRow() const { return statusRow_; }
    QLabel* statusText() const { return statusText_; }
    QLabel* termsLine() const { return terms_; }
    QLabel* footnote() const { return footnote_; }

  private:
    void refresh();

    model::AppModel& model_;
    std::vector<SignInButton*> buttons_;
    QLabel* terms_;
    QLabel* footnote_;
    QWidget* statusRow_;
    QLabel* statusText_;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::onboarding
