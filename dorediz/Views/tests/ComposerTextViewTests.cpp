// The message field as a real widget offscreen, driven by QTest key events and synthetic drag
// and drop events, with its state held by the test as an embedding view would hold it: the
// height it needs, the scroll bar, the keys, outside replacement and undo, focus requests,
// drops, pastes over the process's clipboard and the placeholder. The picture goes to
// test-artifacts/composer-field.png.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <memory>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ComposerTextView.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Views/tests/DragEvents.h"
#include "dorediz/Views/tests/PictureBytes.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::views {
namespace {

namespace fs = std::filesystem;
using platform::testing::settle;

QByteArray png(QSize size) {
    return testing::encoded("PNG", size);
}

// The owner of a field: keeps its state, applies its height, records what it is handed.
class ComposerTextViewTest : public ::testing::Test {
  protected:
    ComposerTextViewTest() { make(); }
    ~ComposerTextViewTest() override {
        window.reset();
        Accessibility::shared().setIncreaseContrast(false);
        QGuiApplication::clipboard()->clear();
        settle();
    }

    void make(bool withFiles = true) {
        window = std::make_unique<QWidget>();
        window->resize(360, 300);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        field = new ComposerTextView(state, "What should be on camera?", 8, window.get());
        layout->addWidget(field);
        layout->addStretch(1);
        field->onSend = [this] { ++sends; };
        field->onEscape = [this] { ++escapes; };
        if (withFiles) {
            field->onDropFiles = [this](const std::vector<QUrl>& urls) { dropped.push_back(urls); };
            field->onPasteFiles = [this](const std::vector<QUrl>& urls) { pasted.push_back(urls); };
        }
        field->pasteFolder = scratch.path();
        field->beep = [this] { ++beeps; };
        heightWatch = state.height.subscribe([this](qreal h) { field->setFixedHeight(int(std::ceil(h))); });
    }

    void showWindow() {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }

    void type(const QString& text) {
        for (const QChar c : text) {
            if (c == '\n') {
                QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
            } else {
                QTest::keyClicks(field, QString(c));
            }
        }
        settle();
    }

    static QString lines(int count) {
        QStringList out;
        for (int i = 1; i <= count; ++i) {
            out << QString("line %1").arg(i);
        }
        return out.join('\n');
    }

    void drag(QEvent::Type type, QMimeData& mime) {
        const testing::DragAnswer answer =
            testing::sendDrag(field->viewport(), type, mime, {20, 10}, Qt::CopyAction | Qt::MoveAction);
        if (type != QEvent::DragLeave) {
            lastAccepted = answer.accepted;
        }
        if (type == QEvent::DragEnter) {
            lastAction = answer.action;
        }
    }

    platform::testing::TestFolder scratch;
    ComposerState state;
    std::unique_ptr<QWidget> window;
    ComposerTextView* field = nullptr;
    platform::Subscription heightWatch;
    int sends = 0;
    int escapes = 0;
    int beeps = 0;
    std::vector<std::vector<QUrl>> dropped;
    std::vector<std::vector<QUrl>> pasted;
    bool lastAccepted = false;
    Qt::DropAction lastAction = Qt::IgnoreAction;
};

TEST_F(ComposerTextViewTest, TheFieldGrowsLineByLineToEightLinesAndThenScrolls) {
    showWindow();
    const qreal line = ComposerTextView::lineHeight();
    EXPECT_EQ(line, std::ceil(QFontMetricsF(ComposerTextView::font()).lineSpacing()));
    EXPECT_EQ(state.height(), line + 14) << "empty is one line";
    EXPECT_EQ(ComposerState().height(), ComposerTextView::oneLineHeight());
    EXPECT_EQ(field->accessibleName(), "Message");
    EXPECT_EQ(field->accessibleDescription(), "Return sends. Shift Return adds a line.");

    type(lines(8));
    EXPECT_EQ(state.draft(), lines(8));
    EXPECT_LE(state.height(), line * 8 + 14);
    EXPECT_GT(state.height(), line * 7 + 14);
    EXPECT_EQ(field->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << "eight lines fit";

    type("\nline 9");
    EXPECT_EQ(state.height(), line * 8 + 14) << "the cap";
    EXPECT_EQ(field->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(field->height(), int(line * 8 + 14));

    for (int i = 0; i < 7; ++i) {  // "\nline 9"
        QTest::keyClick(field, Qt::Key_Backspace);
    }
    settle();
    EXPECT_EQ(state.draft(), lines(8));
    EXPECT_EQ(field->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_LT(state.height(), line * 8 + 14 + 1);
}

TEST_F(ComposerTextViewTest, APastedRunOfOneEndlessWordFillsTheEightLinesAndScrolls) {
    // A pasted blob without spaces: word-boundary wrapping measured it again for every line.
    showWindow();
    const QString run(800000, QChar('a'));
    for (const bool pasted : {false, true}) {
        SCOPED_TRACE(pasted ? "pasted" : "set as the draft");
        state.draft.set(QString());
        settle();
        if (pasted) {
            QGuiApplication::clipboard()->setText(run);
            field->paste();
        } else {
            state.draft.set(run);
        }
        settle();
        EXPECT_EQ(field->toPlainText().size(), run.size());
        EXPECT_EQ(state.height(), ComposerTextView::lineHeight() * 8 + 14) << "the cap: the run is broken into lines";
    }
    // Once the run is gone, lines break between words again.
    state.draft.set(QStringLiteral("alpha beta"));
    settle();
    EXPECT_EQ(field->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
}

TEST_F(ComposerTextViewTest, ReturnSendsShiftOrAltReturnAddsALineAndEscapeIsConsumed) {
    showWindow();
    type("Hi");
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool sends;
    };
    const Case cases[] = {
        {"plain Return", Qt::Key_Return, Qt::NoModifier, true},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, true},
        {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, false},
        {"Alt+Return", Qt::Key_Return, Qt::AltModifier, false},
        {"Shift+Enter", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString before = state.draft();
        const int sent = sends;
        QTest::keyClick(field, c.key, c.modifiers);
        settle();
        EXPECT_EQ(sends - sent, c.sends ? 1 : 0);
        EXPECT_EQ(state.draft(), c.sends ? before : before + "\n");
    }

    // Escape goes to the owner and never further.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &escape);
    EXPECT_EQ(escapes, 1);
    EXPECT_TRUE(escape.isAccepted());
    field->onEscape = nullptr;
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &again);
    EXPECT_TRUE(again.isAccepted()) << "consumed even when the owner does nothing";
}

TEST_F(ComposerTextViewTest, AnOutsideReplacementResetsCaretAndUndoWhileTheEchoOfTypingDoesNot) {
    showWindow();
    type("Make a timer");
    // Typing's own echo: the caret stays where it is and undo still works.
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClicks(field, "X");
    settle();
    EXPECT_EQ(state.draft(), "XMake a timer");
    EXPECT_EQ(field->textCursor().position(), 1);
    EXPECT_TRUE(field->document()->isUndoAvailable());

    // The owner clears the draft (a send): empty, caret at the end, one line, nothing to undo.
    type(QString("\n") + lines(3));
    const qreal grown = state.height();
    EXPECT_GT(grown, ComposerTextView::oneLineHeight());
    state.draft.set(QString());
    EXPECT_TRUE(field->toPlainText().isEmpty());
    settle();
    EXPECT_EQ(state.height(), ComposerTextView::oneLineHeight());
    EXPECT_FALSE(field->document()->isUndoAvailable());
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(field->toPlainText().isEmpty()) << "Undo brings nothing back";

    // A replacement with text puts the caret after it, counted in UTF-16 units.
    state.draft.set(QString::fromUtf8("Caf\u00e9 \U0001F600"));
    settle();
    EXPECT_EQ(field->textCursor().position(), state.draft().size());
    EXPECT_EQ(field->toPlainText(), state.draft());
}

TEST_F(ComposerTextViewTest, AFocusRequestWhileHiddenIsCarriedOutOnShowAndTheSameValueDoesNothing) {
    QWidget other;
    other.resize(100, 40);
    auto* elsewhere = new QPlainTextEdit(&other);
    state.focusRequest.set(1);
    settle();
    EXPECT_TRUE(field->focusPending()) << "not in a visible window yet";
    EXPECT_FALSE(state.focused());

    showWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.focused(); }, 2000));
    EXPECT_FALSE(field->focusPending());
    EXPECT_TRUE(field->hasFocus());

    // The focus goes elsewhere; setting the same counter again does nothing; a new one brings
    // it back.
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    elsewhere->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.focused(); }, 2000));
    state.focusRequest.set(1);
    settle();
    EXPECT_FALSE(state.focused());
    EXPECT_FALSE(field->focusPending());
    state.focusRequest.set(2);
    settle();
    EXPECT_FALSE(state.focused()) << "another window is active: the field is not raised";
    EXPECT_EQ(QApplication::focusWidget(), elsewhere);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.focused(); }, 2000)) << "taken once its window is active";
    EXPECT_FALSE(field->focusPending());
}

TEST_F(ComposerTextViewTest, AFieldMadeWithAPositiveCounterTakesTheFocusOnceShown) {
    window.reset();
    state.focusRequest.set(3);
    make();
    settle();
    EXPECT_TRUE(field->focusPending());
    showWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.focused(); }, 2000));
}

// An embedding view as the app's are: the state a member, the field a child widget, so the
// state goes before the field when the view is destroyed.
class ComposerOwner final : public QWidget {
  public:
    ComposerOwner() : field(new ComposerTextView(state, "Message", 8, this)) { resize(360, 120); }
    ComposerState state;
    ComposerTextView* field;
};

TEST(ComposerTextViewOwnerTest, AFocusedFieldWhoseOwnerClosesLeavesTheGoneStateAlone) {
    // Under AddressSanitizer the field's focus-out used to read the freed state here.
    auto owner = std::make_unique<ComposerOwner>();
    owner->show();
    owner->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(owner.get()));
    owner->state.focusRequest.set(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return owner->state.focused(); }, 2000));
    ASSERT_TRUE(owner->field->hasFocus());
    QPointer<ComposerTextView> field(owner->field);
    owner.reset();
    settle();
    EXPECT_TRUE(field.isNull());
}

TEST_F(ComposerTextViewTest, FileDragsGoToTheOwnerAndTextDragsBecomeText) {
    showWindow();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a.pdf"), QUrl::fromLocalFile("/tmp/b.png")});
    drag(QEvent::DragEnter, files);
    EXPECT_TRUE(lastAccepted);
    EXPECT_EQ(lastAction, Qt::CopyAction);
    EXPECT_TRUE(state.dropTargeted());
    drag(QEvent::DragMove, files);
    EXPECT_TRUE(lastAccepted);
    drag(QEvent::DragLeave, files);
    EXPECT_FALSE(state.dropTargeted());

    drag(QEvent::DragEnter, files);
    drag(QEvent::Drop, files);
    EXPECT_FALSE(state.dropTargeted());
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], (std::vector<QUrl>{QUrl::fromLocalFile("/tmp/a.pdf"), QUrl::fromLocalFile("/tmp/b.png")}));
    EXPECT_TRUE(field->toPlainText().isEmpty()) << "no path text";

    // Web addresses are not files: they behave as in a plain field.
    QMimeData web;
    web.setUrls({QUrl("https://example.com/a.pdf")});
    drag(QEvent::DragEnter, web);
    EXPECT_FALSE(state.dropTargeted());

    QMimeData text;
    text.setText("dragged words");
    drag(QEvent::DragEnter, text);
    drag(QEvent::DragMove, text);
    drag(QEvent::Drop, text);
    EXPECT_EQ(state.draft(), "dragged words");
    EXPECT_EQ(dropped.size(), 1u);
}

TEST_F(ComposerTextViewTest, WithoutFileActionsDropsAndPastesAreAPlainFieldsOwn) {
    window.reset();
    make(/*withFiles=*/false);
    showWindow();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a.pdf")});
    drag(QEvent::DragEnter, files);
    EXPECT_FALSE(state.dropTargeted());
    auto* mime = new QMimeData;
    mime->setData("image/png", png({8, 8}));
    QGuiApplication::clipboard()->setMimeData(mime);
    EXPECT_FALSE(field->pastesFiles(QGuiApplication::clipboard()->mimeData()));
}

TEST_F(ComposerTextViewTest, PastesOfFilesAndPicturesGoToTheOwnerAndTextPastesAsText) {
    showWindow();
    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        bool toOwner;
        QString text;  // what the field holds after the paste
    };
    const Case cases[] = {
        {"file URLs", [](QMimeData& m) { m.setUrls({QUrl::fromLocalFile("/tmp/x.pdf"), QUrl::fromLocalFile("/tmp/y.csv")}); },
         true, ""},
        {"a picture alone", [](QMimeData& m) { m.setData("image/png", png({40, 30})); }, true, ""},
        {"a picture with its address", [](QMimeData& m) {
             m.setData("image/png", png({40, 30}));
             m.setText("https://example.com/chart.png");
         },
         true, ""},
        {"a picture with a sentence", [](QMimeData& m) {
             m.setData("image/png", png({40, 30}));
             m.setText("The chart we talked about");
         },
         false, "The chart we talked about"},
        {"plain text", [](QMimeData& m) { m.setText("just words"); }, false, "just words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.draft.set(QString());
        settle();
        pasted.clear();
        auto* mime = new QMimeData;
        c.fill(*mime);
        QGuiApplication::clipboard()->setMimeData(mime);
        EXPECT_EQ(field->pastesFiles(QGuiApplication::clipboard()->mimeData()), c.toOwner);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        settle();
        EXPECT_EQ(field->toPlainText(), c.text);
        EXPECT_EQ(pasted.size(), c.toOwner ? 1u : 0u);
    }
    EXPECT_EQ(beeps, 0);

    // The picture became one PNG file under the paste folder.
    auto* mime = new QMimeData;
    mime->setData("image/png", png({40, 30}));
    QGuiApplication::clipboard()->setMimeData(mime);
    pasted.clear();
    field->pasteFromClipboard();
    ASSERT_EQ(pasted.size(), 1u);
    ASSERT_EQ(pasted[0].size(), 1u);
    const fs::path file = pasted[0][0].toLocalFile().toStdString();
    EXPECT_EQ(file.filename(), "pasted-image.png");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(QImage(QString::fromStdString(file.string())).size(), QSize(40, 30));
}

TEST_F(ComposerTextViewTest, APictureThatCannotBeSavedBeepsAndChangesNothing) {
    showWindow();
    type("kept");
    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        bool unwritableFolder;
    };
    const Case cases[] = {
        {"the paste folder is a file", [](QMimeData& m) { m.setData("image/png", png({40, 30})); }, true},
        {"a BMP whose header claims 60,000 x 60,000 pixels",
         [](QMimeData& m) { m.setData("image/bmp", testing::hugeClaimingBMP()); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unwritableFolder) {
            std::ofstream(scratch / "file") << "x";
            field->pasteFolder = scratch / "file";
        } else {
            field->pasteFolder = scratch.path();
        }
        const int before = beeps;
        auto* mime = new QMimeData;
        c.fill(*mime);
        QGuiApplication::clipboard()->setMimeData(mime);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        settle();
        EXPECT_EQ(beeps, before + 1);
        EXPECT_TRUE(pasted.empty());
        EXPECT_EQ(field->toPlainText(), "kept");
    }
}

TEST_F(ComposerTextViewTest, PasteIsOfferedForAPictureOnlyClipboardAndAManyFilePasteArrivesWhole) {
    showWindow();
    auto* picture = new QMimeData;
    picture->setData("image/png", png({16, 16}));
    QGuiApplication::clipboard()->setMimeData(picture);
    std::unique_ptr<QMenu> menu(field->contextMenu());
    QAction* paste = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->objectName() == "edit-paste") {
            paste = action;
        }
    }
    ASSERT_NE(paste, nullptr);
    EXPECT_TRUE(paste->isEnabled());
    paste->trigger();
    settle();
    ASSERT_EQ(pasted.size(), 1u);

    // 500 copied files reach the owner in one list, in order.
    QList<QUrl> many;
    for (int i = 0; i < 500; ++i) {
        many << QUrl::fromLocalFile(QString("/tmp/many/file-%1.txt").arg(i));
    }
    auto* files = new QMimeData;
    files->setUrls(many);
    QGuiApplication::clipboard()->setMimeData(files);
    pasted.clear();
    field->pasteFromClipboard();
    ASSERT_EQ(pasted.size(), 1u);
    ASSERT_EQ(pasted[0].size(), 500u);
    EXPECT_EQ(pasted[0][499], many[499]);
}

TEST_F(ComposerTextViewTest, ThePlaceholderShowsInTheEmptyFieldInMutedGreyOrInkWithContrast) {
    EXPECT_EQ(ComposerTextView::placeholderColour(false), QColor::fromRgbF(0.66f, 0.66f, 0.70f));
    EXPECT_EQ(ComposerTextView::placeholderColour(true), Theme::ink());
    showWindow();
    const auto placeholderPixels = [&](const QColor& colour) {
        const QImage image = Screenshot::render(*field, 1, Theme::well());
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - colour.red()) < 8 && std::abs(c.green() - colour.green()) < 8 &&
                    std::abs(c.blue() - colour.blue()) < 8) {
                    ++count;
                }
            }
        }
        return count;
    };
    const int muted = placeholderPixels(ComposerTextView::placeholderColour(false));
    EXPECT_GT(muted, 40);
    EXPECT_LT(placeholderPixels(Theme::ink()), muted / 10);
    Accessibility::shared().setIncreaseContrast(true);
    EXPECT_GT(placeholderPixels(Theme::ink()), 40) << "ink with contrast";
    const QImage shot = Screenshot::render(*field, 2, Theme::well());
    EXPECT_FALSE(Screenshot::save(shot, DOREDIZ_TEST_BINARY_DIR, "composer-field").isEmpty());
    Accessibility::shared().setIncreaseContrast(false);
    type("W");
    EXPECT_LT(placeholderPixels(ComposerTextView::placeholderColour(false)), muted / 10)
        << "gone with the first character";
}

TEST_F(ComposerTextViewTest, AMegabyteDraftStaysAtTheCapAndScrolls) {
    showWindow();
    QString big;
    big.reserve(1 << 20);
    while (big.size() < (1 << 20)) {
        big += "A long line of a very large draft that wraps more than once in the field\n";
    }
    state.draft.set(big);
    settle();
    EXPECT_EQ(state.height(), ComposerTextView::lineHeight() * 8 + 14);
    EXPECT_EQ(field->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QTest::keyClicks(field, "z");
    settle();
    EXPECT_EQ(state.draft().size(), big.size() + 1);
}

}  // namespace
}  // namespace dorediz::views
