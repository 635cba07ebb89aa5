/*
 * Builds a chat message as a column of widgets, one per Markdown block, and turns each block's
 * inline Markdown into styled plain text. Text passes through sanitised, then neutralised, then
 * md4c, whose callbacks fill a StyledWriter with text, format ranges and links. Links that the
 * user activates come back to openLink, which checks the scheme before opening them. List rows
 * pair a text view with a marker that paints its own characters.
 */
#include "dorediz/Views/MessageText.h"

#include "DoredizAgent/Chat/MarkdownBlock.h"
#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/CodeBlock.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"
#include "platform/system/Log.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include <md4c.h>

#include <algorithm>
#include <string>

namespace dorediz::views {
namespace {

constexpr int kBlockSpacing = 8;
constexpr int kItemSpacing = 4;
constexpr int kListIndent = 4;
constexpr int kMarkerGap = 8;
constexpr int kMarkerMinWidth = 12;

// Valid UTF-8 with the replacement character for broken sequences and for control characters
// other than tab and line feed.
std::string sanitised(std::string_view text) {
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Checking single UTF-16 units is enough, because surrogate halves lie far above these ranges.
    // Each replacement is one unit for one, so the length does not change.
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != '\t' && u != '\n') || u == 0x7f) {
            c = QChar(0xFFFD);
        }
    }
    return s.toStdString();
}

// Each line's leading marks made plain so the reader sees no block syntax: leading blanks
// become character references (text, not indentation), and a first character that could
// open a block is escaped.
std::string neutralised(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    std::size_t pos = 0;
    // The <= gives text ending in a line feed one last, empty line. For "a\n" the passes start at
    // 0 and 2, then pos becomes 3 and the loop ends.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(pos, end - pos);
        std::size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            // Four leading spaces would otherwise start an indented code block. "  a" becomes
            // "&#32;&#32;a", and entity turns the references back into blanks.
            out += line[i] == ' ' ? "&#32;" : "&#9;";
            ++i;
        }
        std::string_view rest = line.substr(i);
        // A line that had leading blanks now starts with a character reference, so no mark after
        // them can open a block and no escape is needed.
        if (i == 0 && !rest.empty()) {
            const char c = rest[0];
            // True for lines such as "***" or "- - -", which Markdown would read as a rule, and
            // for "---", which could also turn the line above into a heading.
            const bool onlyMarks =
                rest.find_first_not_of(std::string(1, c) + " \t") == std::string_view::npos;
            // A bullet needs a blank or the line end after its mark. "* item" is therefore
            // escaped, while "*word*" is left alone and still becomes emphasis.
            const bool spaced = rest.size() == 1 || rest[1] == ' ' || rest[1] == '\t';
            bool escape = c == '#' || c == '>' || c == '=';
            escape = escape || ((c == '-' || c == '+' || c == '*') && (spaced || onlyMarks));
            escape = escape || (c == '_' && onlyMarks);
            // Only three in a row open a code fence, so a line that begins with a single backtick
            // keeps its code span.
            escape = escape || ((c == '`' || c == '~') && rest.substr(0, 3) == std::string(3, c));
            if (escape) {
                out += '\\';
            } else if (c >= '0' && c <= '9') {
                // A number followed by "." or ")" would open a numbered list. The backslash goes
                // before the delimiter, not the digit, since Markdown escapes punctuation only:
                // "12. x" becomes "12\. x".
                std::size_t d = 0;
                while (d < rest.size() && d < 10 && rest[d] >= '0' && rest[d] <= '9') {
                    ++d;
                }
                if (d < rest.size() && (rest[d] == '.' || rest[d] == ')')) {
                    out.append(rest.substr(0, d));
                    out += '\\';
                    rest.remove_prefix(d);
                }
            }
        }
        // Holds what is left after the blanks, and after the digits if those were already written
        // above.
        out.append(rest);
        if (end < text.size()) {
            out += '\n';
        }
        pos = end + 1;
    }
    return out;
}

QString attribute(const MD_ATTRIBUTE& a) {
    return QString::fromUtf8(a.text, static_cast<qsizetype>(a.size));
}

// "&amp;", "&#32;", "&#x2014;" … as the character; anything unknown as written.
QString entity(const MD_CHAR* text, MD_SIZE size) {
    const QString e = QString::fromUtf8(text, static_cast<qsizetype>(size));
    if (e.size() > 3 && e.startsWith("&#")) {
        bool ok = false;
        const bool hex = e[2] == 'x' || e[2] == 'X';
        // Cuts out the digits between prefix and semicolon. "&#x2014;" has 8 characters, so hex
        // skips 3 and takes 4, "2014"; "&#32;" has 5, so decimal skips 2 and takes 2, "32".
        const uint code = e.mid(hex ? 3 : 2, e.size() - (hex ? 4 : 3)).toUInt(&ok, hex ? 16 : 10);
        // Zero, surrogates and values beyond Unicode's last code point are not characters, so they
        // fall through to the replacement character.
        if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
            // A reference can name a control character that sanitised could not see in the raw
            // text, so the same rule is applied again here.
            if (code < 0x20 && code != '\t' && code != '\n') {
                return QString(QChar(0xFFFD));
            }
            // Converted from UCS-4 because code points above 0xFFFF need two QChars.
            const char32_t c = code;
            return QString::fromUcs4(&c, 1);
        }
        return QString(QChar(0xFFFD));
    }
    static const std::pair<const char*, const char16_t*> named[] = {
        {"&amp;", u"&"}, {"&lt;", u"<"},  {"&gt;", u">"},
        {"&quot;", u"\""}, {"&apos;", u"'"}, {"&nbsp;", u"\u00A0"},
    };
    for (const auto& [name, character] : named) {
        if (e == name) {
            return QString::fromUtf16(character);
        }
    }
    return e;
}

// The reader's spans as character formats over plain text.
struct StyledWriter {
    StyledText out;
    // Counts paragraphs begun, so that enterBlock can put a blank line between them but not before
    // the first.
    int paragraphs = 0;
    // Nesting depths rather than flags: when an inner span of the same kind closes, the outer one
    // still applies.
    int strong = 0, em = 0, del = 0, code = 0;
    std::vector<std::pair<int, QString>> links;  // open links: where each began, its address

    void append(const QString& s) {
        const int start = static_cast<int>(out.text.size());
        out.text += s;
        // Unstyled text gets no range. The text itself is already added, so later offsets stay
        // right.
        if (s.isEmpty() || ((strong | em | del | code) == 0 && links.empty())) {
            return;
        }
        QTextLayout::FormatRange range;
        // Offsets count UTF-16 units of the plain text, as QTextLayout expects, not bytes of the
        // source.
        range.start = start;
        range.length = static_cast<int>(s.size());
        if (strong > 0) {
            range.format.setFontWeight(QFont::Bold);
        }
        if (em > 0) {
            range.format.setFontItalic(true);
        }
        if (del > 0) {
            range.format.setFontStrikeOut(true);
        }
        if (code > 0) {
            range.format.setFontFamilies({QStringLiteral("JetBrains Mono")});
        }
        if (!links.empty()) {
            range.format.setForeground(Theme::brand());
            range.format.setFontUnderline(true);
        }
        out.formats.append(range);
    }
};

int enterBlock(MD_BLOCKTYPE type, void*, void* user) {
    auto* w = static_cast<StyledWriter*>(user);
    // The counter moves only for paragraphs, because the type is tested first.
    if (type == MD_BLOCK_P && w->paragraphs++ > 0) {
        w->append(QStringLiteral("\n\n"));
    }
    return 0;
}

// md4c calls this callback without checking for null, so it must exist even with nothing to do.
// Zero tells the parser to go on.
int leaveBlock(MD_BLOCKTYPE, void*, void*) {
    return 0;
}

int enterSpan(MD_SPANTYPE type, void* detail, void* user) {
    auto* w = static_cast<StyledWriter*>(user);
    switch (type) {
        case MD_SPAN_EM: ++w->em; break;
        case MD_SPAN_STRONG: ++w->strong; break;
        case MD_SPAN_DEL: ++w->del; break;
        case MD_SPAN_CODE: ++w->code; break;
        case MD_SPAN_A:
            // The address is copied now, because md4c's detail is only good during the callback.
            // The end is not known until leaveSpan.
            w->links.emplace_back(static_cast<int>(w->out.text.size()),
                                  attribute(static_cast<MD_SPAN_A_DETAIL*>(detail)->href));
            break;
        default: break;
    }
    return 0;
}

int leaveSpan(MD_SPANTYPE type, void*, void* user) {
    auto* w = static_cast<StyledWriter*>(user);
    switch (type) {
        case MD_SPAN_EM: --w->em; break;
        case MD_SPAN_STRONG: --w->strong; break;
        case MD_SPAN_DEL: --w->del; break;
        case MD_SPAN_CODE: --w->code; break;
        case MD_SPAN_A:
            if (!w->links.empty()) {
                auto [start, href] = std::move(w->links.back());
                w->links.pop_back();
                // The length is the text added since the link opened. In "see [docs](u)" the link
                // starts at 4 and the text has grown to 8, so it covers 4 characters.
                w->out.links.push_back(
                    {start, static_cast<int>(w->out.text.size()) - start, std::move(href)});
            }
            break;
        default: break;
    }
    return 0;
}

int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
    auto* w = static_cast<StyledWriter*>(user);
    switch (type) {
        case MD_TEXT_NULLCHAR: w->append(QString(QChar(0xFFFD))); break;
        // Soft breaks become line feeds too, where Markdown would normally join the lines with a
        // space.
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR: w->append(QStringLiteral("\n")); break;
        case MD_TEXT_ENTITY: w->append(entity(text, size)); break;
        default: w->append(QString::fromUtf8(text, static_cast<qsizetype>(size))); break;
    }
    return 0;
}

}  // namespace

// Cleaning must come first: neutralised adds markup of its own, and the clean text without it is
// kept for the fallback.
StyledText MessageText::attributed(std::string_view raw) {
    const std::string clean = sanitised(raw);
    const std::string source = neutralised(clean);
    StyledWriter writer;
    MD_PARSER parser{};
    parser.abi_version = 0;
    // Without raw HTML, tags in a message arrive as ordinary text and are shown as typed.
    parser.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTML;
    parser.enter_block = enterBlock;
    parser.leave_block = leaveBlock;
    parser.enter_span = enterSpan;
    parser.leave_span = leaveSpan;
    parser.text = text;
    if (md_parse(source.data(), static_cast<MD_SIZE>(source.size()), &parser, &writer) != 0) {
        // Returns clean rather than source, so the added backslashes and character references
        // never show.
        return {QString::fromStdString(clean), {}, {}};
    }
    return std::move(writer.out);
}

// An address without a scheme, such as a relative link, is refused as well, since the empty scheme
// matches none of these.
bool MessageText::opensInBrowser(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https" || scheme == "mailto");
}

// The numeric value of role serves as the font's pixel size. Both fonts are made before the body
// runs, because textBlock and list use them while the blocks are being built.
MessageText::MessageText(const QString& text, TextRole role, const QColor& color,
                         Environment env, QWidget* parent)
    : QWidget(parent),
      role_(role),
      color_(color),
      env_(env),
      font_(Fonts::system(static_cast<int>(role))),
      semiboldFont_(Fonts::system(static_cast<int>(role), QFont::DemiBold)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kBlockSpacing);
    const std::string utf8 = text.toStdString();
    for (const agent::MarkdownBlock& block : agent::MarkdownBlock::parse(utf8)) {
        QWidget* view = nullptr;
        using Kind = agent::MarkdownBlock::Kind;
        switch (block.kind) {
            case Kind::paragraph: view = textBlock(block.text, false); break;
            case Kind::heading: view = textBlock(block.text, true); break;
            case Kind::bullets:
                view = list(block.items, [](std::size_t) { return QStringLiteral("•"); });
                break;
            case Kind::numbered:
                // The number comes from the item's position, so the first item shows "1.".
                view = list(block.items, [](std::size_t i) { return QString::number(i + 1) + "."; });
                break;
            case Kind::code:
                view = new CodeBlock(QString::fromStdString(block.text),
                                     env_.clock ? *env_.clock : platform::Clock::system(), this);
                break;
        }
        column->addWidget(view);
        // Kept in the same order as the column. The pointers do not own the views; Qt's parent
        // chain does.
        blocks_.push_back(view);
    }
    // Blocks at the top, each as high as its wrapped lines: an aligned layout would give them
    // the height of one line and cut the rest.
    column->addStretch(1);
}

// The new block is a child of the message. The constructor adds it to the column, while list moves
// it into its own box.
QWidget* MessageText::textBlock(std::string_view text, bool semibold) {
    auto* block = new TextBlock(attributed(text), semibold ? semiboldFont_ : font_, color_,
                                kTextLineSpacing, true, this);
    // Takes the column's width, never asks for more, and grows downwards as it wraps.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    block->setSizePolicy(policy);
    connect(block, &TextBlock::linkActivated, this, &MessageText::openLink);
    return block;
}

void MessageText::openLink(const QString& href) {
    const QUrl url(href);
    if (!opensInBrowser(url)) {
        // Only the scheme goes to the log, not the address.
        platform::Log("app.dorediz", "message-text").notice("a link to a {} address was not opened",
                                                            url.scheme().toStdString());
        return;
    }
    // One fallback opener shared by all messages, built when the first allowed link gets here.
    static account::ProgramUrlOpener xdgOpen;
    (env_.opener ? env_.opener : &xdgOpen)->open(url);
}

QWidget* MessageText::list(const std::vector<std::string>& items,
                           const std::function<QString(std::size_t)>& marker) {
    auto* box = new QWidget(this);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(kListIndent, 0, 0, 0);
    rows->setSpacing(kItemSpacing);
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* row = new QHBoxLayout();
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(kMarkerGap);
        row->addWidget(new ListMarker(marker(i), font_, box), 0, Qt::AlignTop);
        QWidget* textView = textBlock(items[i], false);
        // textBlock made the view a child of the message; the box has to own it, because the row's
        // layout manages only the box's children.
        textView->setParent(box);
        // The stretch gives the text all the width the marker leaves. It is needed because the
        // text's size policy ignores its own preferred width.
        row->addWidget(textView, 1, Qt::AlignTop);
        rows->addLayout(row);
    }
    return box;
}

ListMarker::ListMarker(QString text, const QFont& font, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(font) {
    // Fixed in both directions, so the row's layout keeps the marker at its size hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnAccessibilityChange(this);
}

QColor ListMarker::colour() {
    return Theme::shade(Theme::Shade::mutedGrey);
}

namespace {
// The cell every digit of a number is drawn in: as wide as the widest digit.
qreal digitCell(const QFontMetricsF& fm) {
    qreal digit = 0;
    for (char c = '0'; c <= '9'; ++c) {
        digit = std::max(digit, fm.horizontalAdvance(QChar(c)));
    }
    return digit;
}
}  // namespace

qreal ListMarker::textWidth() const {
    const QFontMetricsF fm(font_);
    const qreal digit = digitCell(fm);
    qreal width = 0;
    for (QChar c : text_) {
        // Must measure just as paintEvent advances, or the right edge would shift. "10." is two
        // digit cells plus the dot's own width.
        width += c.isDigit() ? digit : fm.horizontalAdvance(c);
    }
    return width;
}

QSize ListMarker::sizeHint() const {
    const QFontMetrics fm(font_);
    // Rounded up, so a fractional width does not cut the last character.
    return {std::max(kMarkerMinWidth, static_cast<int>(std::ceil(textWidth()))), fm.height()};
}

void ListMarker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font_);
    // The colour is read at each paint and is not part of the kept glyphs, so a repaint is enough
    // to show a new shade.
    p.setPen(colour());
    const QFontMetricsF fm(font_);
    const qreal digit = digitCell(fm);
    // Filling this once is enough because text_ and font_ are set only in the constructor. Code
    // that changes either must also clear glyphs_, which paintEvent indexes by position in text_.
    if (glyphs_.empty()) {
        // Laid out on the first paint and kept: repaints only draw them.
        for (QChar c : text_) {
            QStaticText glyph{QString(c)};
            // Keeps Qt from guessing whether a character is rich text.
            glyph.setTextFormat(Qt::PlainText);
            glyph.prepare(QTransform(), font_);
            glyphs_.push_back(std::move(glyph));
        }
    }
    // Right-aligned; each digit centred in its own equal cell.
    qreal x = width() - textWidth();
    for (qsizetype i = 0; i < text_.size(); ++i) {
        const qreal advance = fm.horizontalAdvance(text_[i]);
        const qreal cell = text_[i].isDigit() ? digit : advance;
        // In a 9 px cell, a 5 px wide "1" is drawn 2 px in; x then moves on by the full 9 px.
        p.drawStaticText(QPointF(x + (cell - advance) / 2, 0), glyphs_[static_cast<std::size_t>(i)]);
        x += cell;
    }
}

}  // namespace dorediz::views
