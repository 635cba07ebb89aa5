#include "dorediz/Onboarding/Views/SignInView.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Onboarding/Views/AppIcon.h"
#include "dorediz/Onboarding/Views/Spinner.h"
#include "dorediz/Onboarding/Views/FirstRunState.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"
#include "platform/system/Folders.h"

namespace dorediz::onboarding {

using views::Fonts;
using views::Theme;
using Shade = views::Theme::Shade;

namespace {

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* out = new QLabel(text, parent);
    out->setFont(font);
    out->setAlignment(Qt::AlignCenter);
    out->setTextFormat(Qt::PlainText);
    QPalette palette = out->palette();
    palette.setColor(QPalette::WindowText, colour);
    out->setPalette(palette);
    return out;
}

// The line's Markdown links drawn in the tint: a label's Markdown takes the application's
// link colour, not its own palette's.
QString termsHTML(const QString& markdown, const QColor& tint) {
    static const QRegularExpression link(R"(\[([^\]]*)\]\(([^)]*)\))");
    QString html;
    qsizetype at = 0;
    for (auto match = link.globalMatch(markdown); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        html += markdown.mid(at, found.capturedStart() - at).toHtmlEscaped();
        html += QString("<a href=\"%1\" style=\"color:%2; text-decoration:none\">%3</a>")
                    .arg(found.captured(2).toHtmlEscaped(), tint.name(), found.captured(1).toHtmlEscaped());
        at = found.capturedEnd();
    }
    return html + markdown.mid(at).toHtmlEscaped();
}

QIcon markPicture(const char* name) {
    return QIcon(QString::fromStdString((platform::Folders::resources() / "signin" / name).string()));
}

}  // namespace

MicrosoftMark::MicrosoftMark(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MicrosoftMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter, QRectF(rect()));
}

void MicrosoftMark::draw(QPainter& painter, const QRectF& frame) {
    for (const MarkSquare& square : microsoftSquares(frame.size())) {
        painter.fillRect(square.rect.translated(frame.topLeft()), square.colour);
    }
}

SignInButton::SignInButton(account::AuthProvider provider, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), provider_(provider) {
    setFixedSize(260, 40);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setText(signInButtonLook(provider, false).title);
    setAccessibleName(text());
    if (provider == account::AuthProvider::google) {
        picture_ = markPicture("GoogleG.svg");
    } else if (provider == account::AuthProvider::claude) {
        picture_ = markPicture("ClaudeMark.svg");
    }
    setFont(Fonts::system(14, QFont::Medium));
    // The mark and the title together, centred in the padded frame (12 leading, 16 trailing).
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int content = 20 + 10 + textWidth;
    const int left = 12 + std::max(0, (260 - 12 - 16 - content) / 2);
    markRect_ = QRect(left, 10, 20, 20);
    QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void SignInButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SignInButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SignInButton::paintEvent(QPaintEvent*) {
    const SignInButtonLook look = signInButtonLook(provider_, hovering_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    const QRectF frame = QRectF(rect());
    painter.fillPath(views::continuousRoundedRect(frame, 8), look.fill);
    QPen pen(look.hairline, 1);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(views::continuousRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 7.5));
    painter.setPen(look.ink);
    painter.setFont(font());
    const int textLeft = markRect_.right() + 1 + 10;
    painter.drawText(QRect(textLeft, 0, width() - textLeft, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (provider_ == account::AuthProvider::microsoft) {
        MicrosoftMark::draw(painter, QRectF(markRect_));
    } else {
        picture_.paint(&painter, markRect_);
    }
}

SignInView::SignInView(model::AppModel& model, std::optional<Links> links, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName("signIn");
    if (!links) {
        const account::DoredizBackend& backend = account::DoredizBackend::shared();
        links = Links{backend.termsPageURL(), backend.privacyPageURL(), backend.agentOnThisComputer()};
    }
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 24);
    layout->addStretch(1);
    layout->addWidget(new AppIcon(96, this), 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(label("dorediz", Fonts::system(28, QFont::DemiBold), Theme::ink(), this));
    layout->addSpacing(8);
    layout->addWidget(label(QString::fromUtf8("A camera that shows what you\u2019re talking about."), Fonts::system(15),
                            Theme::shade(Shade::softGrey), this));
    layout->addSpacing(24);

    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    for (account::AuthProvider provider : account::offeredProviders) {
        auto* button = new SignInButton(provider, [this, provider] { model_.signIn(provider); }, this);
        buttons_.push_back(button);
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    column->addWidget(label("Your browser opens. When it asks, click Open dorediz.", Fonts::system(12),
                            Theme::shade(Shade::mutedGrey), this));
    const QString markdown = QString("By continuing, you agree to the [Terms](%1) and [Privacy Policy](%2).")
                                 .arg(links->terms.toString(QUrl::FullyEncoded), links->privacy.toString(QUrl::FullyEncoded));
    terms_ = label(termsHTML(markdown, Theme::shade(Shade::softGrey)), Fonts::system(12),
                   Theme::shade(Shade::mutedGrey), this);
    terms_->setObjectName("termsLine");
    terms_->setAccessibleDescription(markdown);
    terms_->setTextFormat(Qt::RichText);
    terms_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QObject::connect(terms_, &QLabel::linkActivated, this, [](const QString& link) {
        QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode));
    });
    column->addWidget(terms_);

    statusRow_ = new QWidget(this);
    statusRow_->setObjectName("statusRow");
    auto* status = new QHBoxLayout(statusRow_);
    status->setContentsMargins(0, 8, 0, 0);
    status->setSpacing(8);
    status->addStretch(1);
    status->addWidget(new Spinner(statusRow_));
    statusText_ = label({}, Fonts::system(12), Theme::shade(Shade::softGrey), statusRow_);
    status->addWidget(statusText_);
    status->addStretch(1);
    column->addWidget(statusRow_);
    layout->addLayout(column);
    layout->addStretch(1);

    footnote_ = label(signInFootnote(links->localAgent), Fonts::system(12), Theme::shade(Shade::dimGrey), this);
    footnote_->setObjectName("footnote");
    footnote_->setWordWrap(true);
    footnote_->setFixedWidth(std::min(420, footnote_->fontMetrics().horizontalAdvance(footnote_->text()) + 4));
    // A wrapped line gets the height of all its lines: the layout gives a label only one.
    footnote_->setFixedHeight(footnote_->heightForWidth(footnote_->width()));
    layout->addWidget(footnote_, 0, Qt::AlignHCenter);

    subscriptions_.push_back(model_.account.subscribe([this](const auto&) { refresh(); }));
    subscriptions_.push_back(model_.accountMessage.subscribe([this](const auto&) { refresh(); }));
    refresh();
}

SignInView::~SignInView() = default;

void SignInView::refresh() {
    const SignInState state = signInState(model_.account().kind, model_.accountMessage());
    for (SignInButton* button : buttons_) {
        button->setEnabled(state.buttonsEnabled);
    }
    statusText_->setText(state.status.value_or(QString()));
    statusRow_->setVisible(state.status.has_value());
}

}  // namespace dorediz::onboarding
