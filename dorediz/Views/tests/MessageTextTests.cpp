/*
 * Checks how a markdown reply becomes widgets and how those behave. MessageText splits the text
 * into blocks: TextBlock draws, selects and copies prose, CodeBlock shows code with a copy button,
 * and lists carry ListMarker labels. Events are sent straight to widgets that are never shown, at
 * points worked out with pointOf, while a manual clock stands for time and a recording opener for
 * the browser. The clipboard and the contrast flag are shared by all tests, so a test copies
 * before it reads the clipboard, and the one that changes contrast sets it back.
 */
#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/CodeBlock.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/MessageText.h"
#include "dorediz/Views/Theme.h"
#include "platform/system/ManualClock.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>

#include <chrono>
#include <cstddef>
#include <new>
#include <string>

namespace dorediz::views {
namespace {

using namespace std::chrono_literals;

// Searches the whole tree under the list. Callers index the result by row, so it relies on markers
// being found in the order of their rows.
QList<ListMarker*> markersOf(QWidget* list) {
    return list->findChildren<ListMarker*>();
}

void hover(QWidget* w, bool in) {
    QEvent e(in ? QEvent::Enter : QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

void mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::KeyboardModifiers modifiers = {}) {
    // On a release the button that changed is still the left one, but it is no longer among those
    // held down. Qt reports it this way, and a block that checks the held buttons would otherwise
    // see a drag going on.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, held, modifiers);
    QApplication::sendEvent(w, &e);
}

void key(QWidget* w, int k, Qt::KeyboardModifiers modifiers = {}) {
    // Only the press is sent, and without any text, so a widget has to act on the key code and the
    // modifiers.
    QKeyEvent e(QEvent::KeyPress, k, modifiers);
    QApplication::sendEvent(w, &e);
}

TEST(MessageText, EmptyTextGivesNoBlocks) {
    MessageText view("", TextRole::body, Theme::ink());
    EXPECT_TRUE(view.blocks().empty());
    EXPECT_EQ(view.sizeHint().height(), 0);
}

TEST(MessageText, EveryBlockKindGetsItsView) {
    MessageText view("# Title\n\nSome *text*.\n\n- one\n- two\n\n1. first\n\n```\ncode\n```",
                     TextRole::body, Theme::ink());
    // Heading, paragraph, bullet list, numbered list and code make five. Both bullets belong to
    // one block, which puts the code at index 4. The count is asserted so that the indexing below
    // is valid.
    ASSERT_EQ(view.blocks().size(), 5u);
    ASSERT_NE(qobject_cast<TextBlock*>(view.blocks()[0]), nullptr);
    EXPECT_EQ(view.blocks()[0]->font().weight(), QFont::DemiBold);
    EXPECT_EQ(view.blocks()[1]->font().weight(), QFont::Normal);
    EXPECT_EQ(view.blocks()[1]->font().pixelSize(), 13);
    ASSERT_EQ(markersOf(view.blocks()[2]).size(), 2);
    EXPECT_EQ(markersOf(view.blocks()[2])[0]->text(), "•");
    EXPECT_NE(qobject_cast<CodeBlock*>(view.blocks()[4]), nullptr);
    // Blocks are 8 pixels apart and the view adds no margin of its own, so outer spacing is left
    // to whoever places it.
    EXPECT_EQ(view.layout()->spacing(), 8);
    EXPECT_EQ(view.layout()->contentsMargins(), QMargins());
}

TEST(MessageText, InlineMarkdownIsStyledAndUnreadableMarkdownShownAsWritten) {
    struct Case {
        const char* text;
        const char* plain;
        const char* style;  // a style the first character must have, or empty
    };
    // attributed reads inline marks only. Heading, list, quote and indent marks stay as text,
    // because splitting into blocks happens elsewhere, and runs of spaces are kept. In the last
    // row \xC3 opens a two-byte character but \x28 can't continue it, so only the first byte
    // becomes U+FFFD and the bracket survives.
    const Case cases[] = {
        {"**bold** and *em*", "bold and em", "bold"},
        {"`code` span", "code span", "code"},
        {"~~gone~~", "gone", "strike"},
        {"[site](https://example.com)", "site", "https://example.com"},
        {"&amp; &lt;b&gt; &#x2014;", "& <b> \xE2\x80\x94", ""},
        {"**unbalanced", "**unbalanced", ""},
        {"[link without closing(https://x.y", "[link without closing(https://x.y", ""},
        {"a  b   c", "a  b   c", ""},
        {"line one\nline two", "line one\nline two", ""},
        {"# not a heading", "# not a heading", ""},
        {"- not a list", "- not a list", ""},
        {"3. not numbered", "3. not numbered", ""},
        {"> not a quote", "> not a quote", ""},
        {"    not code", "    not code", ""},
        {"<b>raw html</b>", "<b>raw html</b>", ""},
        {"bell\a and nul", "bell\xEF\xBF\xBD and nul", ""},
        {"bad \xC3\x28 utf", "bad \xEF\xBF\xBD( utf", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const StyledText styled = MessageText::attributed(c.text);
        EXPECT_EQ(styled.text, QString::fromUtf8(c.plain));
        const std::string style = c.style;
        if (style.empty()) {
            EXPECT_TRUE(styled.formats.isEmpty());
            EXPECT_TRUE(styled.links.empty());
            continue;
        }
        ASSERT_FALSE(styled.formats.isEmpty());
        // Only the first range is compared. In the bold row the later em range goes unchecked.
        const QTextCharFormat& f = styled.formats.front().format;
        EXPECT_EQ(styled.formats.front().start, 0);
        if (style == "bold") {
            EXPECT_EQ(f.fontWeight(), QFont::Bold);
        } else if (style == "code") {
            EXPECT_EQ(f.fontFamilies().toStringList(), QStringList{"JetBrains Mono"});
        } else if (style == "strike") {
            EXPECT_TRUE(f.fontStrikeOut());
        } else {
            // For the link row the style column holds the address itself.
            ASSERT_EQ(styled.links.size(), 1u);
            EXPECT_EQ(styled.links[0].href, QString::fromStdString(style));
            // Lengths count shown characters, so this is the 4 of "site" and not the length of the
            // markdown source.
            EXPECT_EQ(styled.links[0].length, 4);
            EXPECT_EQ(f.foreground().color(), Theme::brand());
            EXPECT_TRUE(f.fontUnderline());
        }
    }
}

TEST(MessageText, NumberedListsCountFromOneWhateverTheSource) {
    // The source says 3 and 7, yet the markers read 1. and 2.: numbers come from the row's place
    // in the list.
    MessageText view("3. three\n7. seven", TextRole::body, Theme::ink());
    ASSERT_EQ(view.blocks().size(), 1u);
    const auto markers = markersOf(view.blocks()[0]);
    ASSERT_EQ(markers.size(), 2);
    EXPECT_EQ(markers[0]->text(), "1.");
    EXPECT_EQ(markers[1]->text(), "2.");
    EXPECT_EQ(view.blocks()[0]->layout()->contentsMargins().left(), 4);
    EXPECT_EQ(view.blocks()[0]->layout()->spacing(), 4);
}

TEST(MessageText, HeadingsOfEveryLevelLookAlike) {
    MessageText one("# Plan", TextRole::body, Theme::ink());
    MessageText six("###### Plan", TextRole::body, Theme::ink());
    auto* a = qobject_cast<TextBlock*>(one.blocks().at(0));
    auto* b = qobject_cast<TextBlock*>(six.blocks().at(0));
    EXPECT_EQ(a->text(), b->text());
    // Whole fonts are compared, so a size that depends on the heading level would fail here as
    // well as a different weight.
    EXPECT_EQ(a->font(), b->font());
    EXPECT_EQ(a->font().weight(), QFont::DemiBold);
}

TEST(MessageText, CodeBlocksShowMarkdownLiterally) {
    MessageText view("```\n**x** and `y`\n```", TextRole::body, Theme::ink());
    auto* code = qobject_cast<CodeBlock*>(view.blocks().at(0));
    ASSERT_NE(code, nullptr);
    // The label gets the text between the fences, without the line break before the closing one.
    EXPECT_EQ(code->codeLabel()->text(), "**x** and `y`");
    EXPECT_FALSE(code->codeLabel()->text().contains("<b>"));
    EXPECT_EQ(code->codeLabel()->font().family(), "JetBrains Mono");
    EXPECT_EQ(code->codeLabel()->font().pixelSize(), 12);
}

TEST(MessageText, ALongCodeLineScrollsInsideItsBoxAndTheColumnKeepsItsWidth) {
    MessageText view(QString("```\n%1\n```").arg(QString(400, 'x')), TextRole::body, Theme::ink());
    view.resize(300, view.sizeHint().height());
    // The view is never shown, so its layout would not run by itself. Without this the child
    // widths checked below would be stale.
    view.layout()->activate();
    auto* code = qobject_cast<CodeBlock*>(view.blocks().at(0));
    EXPECT_LE(code->width(), 300);
    EXPECT_EQ(view.width(), 300);
    EXPECT_GT(code->codeLabel()->width(), 300);
    // The bar is never drawn, but its range must still be above zero, since that is what makes the
    // hidden part of the line reachable.
    EXPECT_GT(code->scrollArea()->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(code->scrollArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // A minimum width taken from the long line would force the surrounding column wider, even
    // though the line can scroll.
    EXPECT_LE(view.minimumSizeHint().width(), 300);
}

TEST(MessageText, CopyPutsTheCodeOnTheClipboardAndSaysCopiedForAMomentInVirtualTime) {
    // Declared before the view so that it is destroyed after it; the code block keeps using the
    // clock for its timer.
    platform::ManualClock clock;
    MessageText view("Look:\n\n```swift\nlet a = 1\nlet b = 2\n```", TextRole::body, Theme::ink(),
                     {&clock, nullptr});
    // Index 1, because the paragraph "Look:" is block 0. The word after the opening fence is not
    // part of the code and must not reach the clipboard.
    auto* code = qobject_cast<CodeBlock*>(view.blocks().at(1));
    ASSERT_NE(code, nullptr);
    view.resize(400, view.sizeHint().height());
    // isHidden tells whether the button itself was hidden. isVisible would be false throughout, as
    // the window is never shown.
    EXPECT_TRUE(code->copyButton()->isHidden());
    hover(code, true);
    EXPECT_FALSE(code->copyButton()->isHidden());
    EXPECT_EQ(code->copyButton()->text(), "Copy");
    EXPECT_EQ(code->copyButton()->height(), 20);
    EXPECT_EQ(code->copyButton()->y(), 8);
    // QRect::right() is left + width - 1, hence the extra 1. In a box 400 wide, a button ending 8
    // pixels from the edge has right() at 391.
    EXPECT_EQ(code->copyButton()->geometry().right(), code->width() - 8 - 1);

    code->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard), "let a = 1\nlet b = 2");
    EXPECT_EQ(code->copyButton()->text(), "Copied");
    hover(code, false);
    EXPECT_FALSE(code->copyButton()->isHidden()) << "stays while copied";
    // The label lasts 1200 ms: it still stands at 1199 and is gone one millisecond later. The
    // button then hides as well, because the pointer has already left.
    clock.advance(1199ms);
    EXPECT_EQ(code->copyButton()->text(), "Copied");
    clock.advance(1ms);
    EXPECT_EQ(code->copyButton()->text(), "Copy");
    EXPECT_TRUE(code->copyButton()->isHidden());
}

TEST(MessageText, TwoQuickCopiesReturnToCopyAfterTheFirstTimer) {
    platform::ManualClock clock;
    CodeBlock code("x", clock);
    QApplication::clipboard()->setText("before", QClipboard::Clipboard);
    code.copy();
    EXPECT_TRUE(code.copied());
    EXPECT_EQ(code.copyButton()->text(), "Copied");
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard), "x");
    clock.advance(500ms);
    // Other text is put on the clipboard so that the second copy can be told from the first.
    QApplication::clipboard()->setText("between", QClipboard::Clipboard);
    code.copy();
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard), "x") << "the second press copies again";
    // 500 + 699 is 1199 ms after the first press. One more millisecond ends the label, though the
    // second press is then only 700 ms old: a repeated press does not extend it.
    clock.advance(699ms);
    EXPECT_TRUE(code.copied()) << "1199 ms after the first press";
    clock.advance(1ms);
    EXPECT_FALSE(code.copied()) << "1.2 s after the first press";
    EXPECT_EQ(code.copyButton()->text(), "Copy");
    // Now at 1700 ms, which is 1200 after the second press. The label has not come back and no
    // timer is left waiting.
    clock.advance(500ms);
    EXPECT_FALSE(code.copied());
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// The block's timer outlives it; when it fires it must touch nothing, not even a new block
// made at the same address (whose own "Copied" would end early).
TEST(MessageText, ACodeBlockGoneBeforeItsTimerIsLeftAlone) {
    platform::ManualClock clock;
    // Raw storage, so that a second block can be built at exactly the same address. It needs the
    // alignment of CodeBlock, and since nothing here is from the heap, both blocks are ended by
    // calling the destructor and never with delete.
    alignas(CodeBlock) std::byte storage[sizeof(CodeBlock)];
    auto* gone = new (storage) CodeBlock("x", clock);
    gone->copy();
    gone->~CodeBlock();
    // Destroying the block does not cancel its timer. This confirms that the timer really is still
    // waiting, without which the rest would prove nothing.
    ASSERT_EQ(clock.pendingTimers(), 1u);

    auto* code = new (storage) CodeBlock("y", clock);
    // The new block copies at 600 ms, so its label is due to end at 1800. The next step reaches
    // 1200, when the old timer fires, and only the new one remains.
    clock.advance(600ms);
    code->copy();
    clock.advance(600ms);
    EXPECT_EQ(clock.pendingTimers(), 1u) << "the gone block's timer has fired";
    EXPECT_TRUE(code->copied()) << "the gone block's timer left the new one alone";
    EXPECT_EQ(code->copyButton()->text(), "Copied");
    clock.advance(600ms);
    EXPECT_FALSE(code->copied());
    code->~CodeBlock();
}

TEST(MessageText, ContrastTurnsMarkersAndCopyTextToInkAndTheBorderStronger) {
    struct Case {
        bool contrast;
        QColor marker, copy;
        double border;
    };
    const Case cases[] = {
        {false, QColor::fromRgbF(0.66f, 0.66f, 0.70f), QColor::fromRgbF(0.76f, 0.76f, 0.80f), 0.07},
        {true, Theme::ink(), Theme::ink(), 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contrast);
        // The colours are static functions that look at the flag when called, so no view has to be
        // built again for each case.
        Accessibility::shared().setIncreaseContrast(c.contrast);
        EXPECT_EQ(ListMarker::colour(), c.marker);
        EXPECT_EQ(CodeBlock::copyTextColour(), c.copy);
        // Alpha may be stored in steps of 1/255, about 0.004, so rounding can move it by up to
        // 0.002.
        EXPECT_NEAR(CodeBlock::borderColour().alphaF(), c.border, 0.003);
        // The mask drops the alpha: the border is white in both cases and differs only in opacity.
        EXPECT_EQ(CodeBlock::borderColour().rgb() & 0xffffff, 0xffffffu);
    }
    Accessibility::shared().setIncreaseContrast(false);
}

TEST(MessageText, AWideMarkerWidensOnlyItsOwnRow) {
    std::string text;
    // Every source line says 1., but the tenth row is numbered 10., the first marker with two
    // digits.
    for (int i = 0; i < 10; ++i) {
        text += "1. item\n";
    }
    MessageText view(QString::fromStdString(text), TextRole::display, Theme::ink());
    const auto markers = markersOf(view.blocks().at(0));
    ASSERT_EQ(markers.size(), 10);
    EXPECT_EQ(markers[9]->text(), "10.");
    // 12 is the smallest marker width. The large display role may exceed it, while the caption
    // role further down falls back to exactly 12.
    EXPECT_GE(markers[0]->sizeHint().width(), 12);
    EXPECT_GT(markers[9]->sizeHint().width(), markers[8]->sizeHint().width());
    EXPECT_EQ(markers[0]->sizeHint().width(), markers[8]->sizeHint().width()) << "equal digits";

    MessageText small("1. a\n2. b", TextRole::caption, Theme::ink());
    EXPECT_EQ(markersOf(small.blocks().at(0))[0]->sizeHint().width(), 12) << "at least 12 wide";
}

TEST(MessageText, AnAnswerOfOneEndlessWordIsLaidOutInLinesOfTheWidth) {
    // One unbroken run of 400,000 characters took minutes with word-boundary wrapping.
    const std::string word(400000, 'a');
    TextBlock block(MessageText::attributed(word + " end"), Fonts::system(13), Theme::ink(), 4);
    block.resize(400, block.heightForWidth(400));
    const int lineHeight = QFontMetrics(Fonts::system(13)).height();
    // A loose bound that holds for any font: 1000 lines would mean 400 letters in each 400 pixel
    // line, less than a pixel per letter.
    EXPECT_GT(block.height(), 1000 * lineHeight);
    // The last letter of the run must also start within the width, so the run was really broken
    // and not cut off at the side.
    EXPECT_LT(block.pointOf(static_cast<int>(word.size()) - 1).x(), 400);

    // Ordinary text still breaks between words.
    TextBlock words(MessageText::attributed("alpha beta gamma delta"), Fonts::system(13), Theme::ink(), 4);
    // Wide enough for "alpha beta gam" but not for the whole of "gamma". Breaking between letters
    // would leave "gam" on the first line, while breaking between words moves all of it down.
    const int width = QFontMetrics(Fonts::system(13)).horizontalAdvance("alpha beta gam");
    words.resize(width, words.heightForWidth(width));
    EXPECT_EQ(words.pointOf(6).y(), words.pointOf(0).y());
    // Index 6 is the b of beta and index 11 the g of gamma. The check after this one makes sure
    // gamma starts at the left edge, with no leading space.
    EXPECT_GT(words.pointOf(11).y(), words.pointOf(0).y()) << "gamma starts the second line";
    EXPECT_EQ(words.pointOf(11).x(), words.pointOf(0).x());
}

TEST(MessageText, TextIsSelectedWithTheMouseAndKeyboardAndCopied) {
    TextBlock text(MessageText::attributed("Hello **wide** world\nsecond line"),
                   Fonts::system(13), Theme::ink(), 4);
    text.resize(400, text.heightForWidth(400));
    TextBlock* block = &text;
    EXPECT_EQ(block->text(), "Hello wide world\nsecond line");
    EXPECT_EQ(block->accessibleName(), block->text());

    // Press before "wide", drag to after it.
    const QPointF from = block->pointOf(6) + QPointF(1, 4);
    const QPointF to = block->pointOf(10) + QPointF(0, 4);
    mouse(block, QEvent::MouseButtonPress, from);
    mouse(block, QEvent::MouseMove, to);
    mouse(block, QEvent::MouseButtonRelease, to);
    EXPECT_EQ(block->selectedText(), "wide");
    // Index 13 is the r in the middle of "world", so the selection has to grow in both directions.
    mouse(block, QEvent::MouseButtonDblClick, block->pointOf(13) + QPointF(1, 4));
    EXPECT_EQ(block->selectedText(), "world") << "a double click selects the word";
    // Starts again from a known selection with its moving end at 10, so the Shift keys below
    // extend it to the right.
    block->select(6, 10);

    key(block, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(block->selectedText(), "wide ");
    key(block, Qt::Key_Down, Qt::ShiftModifier);
    // Where Down lands on the second line depends on letter widths, so only the beginning is
    // compared. End then brings the caret to a fixed place.
    EXPECT_TRUE(block->selectedText().startsWith("wide world\nsecond"))
        << block->selectedText().toStdString();
    key(block, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(block->selectedText(), "wide world\nsecond line");
    key(block, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard), "wide world\nsecond line");

    key(block, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(block->selectedText(), block->text());
    key(block, Qt::Key_Left);
    EXPECT_EQ(block->selectedText(), "") << "an arrow without shift drops the selection";
    EXPECT_EQ(block->focusPolicy(), Qt::StrongFocus);
}

// Stands in for the browser: it keeps each address in order and reports success, so nothing is
// really opened.
struct RecordingOpener final : account::UrlOpener {
    std::vector<QUrl> opened;
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
};

TEST(MessageText, LinksOpenInTheBrowserOnlyForWebAndMailAddresses) {
    struct Case {
        const char* href;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.com/a", true}, {"http://example.com", true},
        {"mailto:a@example.com", true},  {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},  {"dorediz://call", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        RecordingOpener opener;
        MessageText view(QString("[go](%1)").arg(c.href), TextRole::body, Theme::ink(),
                         {nullptr, &opener});
        auto* block = qobject_cast<TextBlock*>(view.blocks().at(0));
        // The signal is raised directly, past the parser and the mouse. That way the filter on
        // addresses is tested even for one the parser might not turn into a link.
        Q_EMIT block->linkActivated(QString(c.href));
        EXPECT_EQ(opener.opened.size(), c.opens ? 1u : 0u);
    }
}

TEST(MessageText, AClickOnALinkOpensItAndADragFromItSelectsInstead) {
    RecordingOpener opener;
    MessageText view("See [the deck](https://example.com/deck) now", TextRole::body, Theme::ink(),
                     {nullptr, &opener});
    view.resize(400, view.heightForWidth(400));
    view.layout()->activate();
    auto* block = qobject_cast<TextBlock*>(view.blocks().at(0));
    // In "See the deck now" the link covers 4 to 12. Index 6 is the e of "the", well inside it,
    // and index 1 is in "See", outside.
    const QPointF onLink = block->pointOf(6) + QPointF(2, 4);
    EXPECT_EQ(block->linkAt(onLink), "https://example.com/deck");
    EXPECT_EQ(block->linkAt(block->pointOf(1) + QPointF(1, 4)), "");

    mouse(block, QEvent::MouseButtonPress, onLink);
    mouse(block, QEvent::MouseButtonRelease, onLink);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0], QUrl("https://example.com/deck"));

    // Index 12 is the end of the link. The second press starts at the same point as the click, so
    // only the movement before the release makes it a selection, and the count stays at 1.
    const QPointF past = block->pointOf(12) + QPointF(0, 4);
    mouse(block, QEvent::MouseButtonPress, onLink);
    mouse(block, QEvent::MouseMove, past);
    mouse(block, QEvent::MouseButtonRelease, past);
    EXPECT_EQ(opener.opened.size(), 1u);
    EXPECT_FALSE(block->selectedText().isEmpty());
}

TEST(MessageText, WrappedLinesAreFourPixelsApart) {
    MessageText view(QString("word ").repeated(200), TextRole::body, Theme::ink());
    view.resize(200, view.heightForWidth(200));
    auto* block = qobject_cast<TextBlock*>(view.blocks().at(0));
    const qreal lineHeight = QFontMetricsF(block->font()).height();
    const QPointF first = block->pointOf(0);
    // The probe is 6 pixels past one line height, and lines are 4 apart, so it falls about 2
    // pixels into the second line. With a height of 16, the second line starts at 20 and the probe
    // is at 22. pointOf then gives the top of that line.
    const QPointF second = block->pointOf(block->positionAt({1, first.y() + lineHeight + 6}));
    EXPECT_NEAR(second.y() - first.y(), std::ceil(lineHeight) + 4, 1.0);
}

TEST(MessageText, HostileRepliesAreShownWithoutCrashing) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t blocks;
    };
    std::string items;
    for (int i = 0; i < 10000; ++i) {
        items += "- item\n";
    }
    std::string big;
    // Repeats unclosed strong and em marks until the text reaches 1,048,576 bytes, so the parser
    // meets thousands of openers with no partner.
    while (big.size() < (1u << 20)) {
        big += "word **strong *em [link](http://a) `c` ";
    }
    // The last row gives its length, 9, because the text holds a NUL; built from the pointer
    // alone, the string would stop after seven bytes. All four inputs must end up as a single
    // block.
    const Case cases[] = {
        {"1 MB message", big, 1},
        {"10,000 list items", items, 1},
        {"5,000-character code line", "```\n" + std::string(5000, 'y') + "\n```", 1},
        {"control characters and invalid UTF-8", std::string("a\x01\x02\xff\xfe b\0c", 9), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size is passed along for the same reason: the NUL has to reach the view instead of
        // ending the text.
        MessageText view(QString::fromUtf8(c.text.data(), static_cast<qsizetype>(c.text.size())),
                         TextRole::body, Theme::ink());
        EXPECT_EQ(view.blocks().size(), c.blocks);
    }
    EXPECT_TRUE(MessageText::attributed(std::string("a\xff", 2)).text.contains(QChar(0xFFFD)));
}

}  // namespace
}  // namespace dorediz::views
