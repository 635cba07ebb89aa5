#pragma once

#include "dorediz/Views/TextBlock.h"
#include "dorediz/Views/TextRole.h"
#include "platform/system/Clock.h"

#include <QColor>
#include <QFont>
#include <QStaticText>
#include <QString>
#include <QWidget>

#include <functional>
#include <string_view>
#include <vector>

namespace dorediz::account {
class UrlOpener;
}

namespace dorediz::views {

struct MessageTextEnvironment {
    platform::Clock* clock = nullptr;       // the Copy buttons' timers; the system clock if null
    account::UrlOpener* opener = nullptr;  // links; xdg-open if null
};

// The text of one chat message as a column of Markdown blocks (paragraphs, headings, lists,
// fenced code), 8 px apart, leading-aligned, with no frame or padding of its own. Inline
// Markdown is honoured in every block except code; every block's text is selectable.
class MessageText final : public QWidget {
    Q_OBJECT
  public:
    using Environment = MessageTextEnvironment;

    MessageText(const QString& text, TextRole role, const QColor& color, Environment env = {},
                QWidget* parent = nullptr);

    // The block views, numbered from 0.
    const std::vector<QWidget*>& blocks() const { return blocks_; }

    // One block's inline Markdown (emphasis, strong, code spans, links, strikethrough; spaces
    // and line breaks as written) as plain text with character formats. Block syntax never
    // applies. A text the reader rejects comes back as written, unstyled. Invalid UTF-8 and
    // control characters show as the replacement character.
    static StyledText attributed(std::string_view text);

    // A list: one row per item, the marker of item i (from 0) given by `marker`.
    QWidget* list(const std::vector<std::string>& items,
                  const std::function<QString(std::size_t)>& marker);

    // The addresses links may open: the web and mail only.
    static bool opensInBrowser(const QUrl& url);

  private:
    QWidget* textBlock(std::string_view text, bool semibold);
    void openLink(const QString& href);

    TextRole role_;
    QColor color_;
    Environment env_;
    QFont font_;
    QFont semiboldFont_;
    std::vector<QWidget*> blocks_;
};

// A list marker: muted grey (ink with contrast), at least 12 px wide, right-aligned, each
// digit in a cell as wide as the widest digit.
class ListMarker final : public QWidget {
    Q_OBJECT
  public:
    ListMarker(QString text, const QFont& font, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    static QColor colour();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal textWidth() const;
    QString text_;
    QFont font_;
    std::vector<QStaticText> glyphs_;  // one per character of text_
};

}  // namespace dorediz::views
