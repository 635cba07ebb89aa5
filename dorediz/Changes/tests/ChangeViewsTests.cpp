// The change list and the change notice over a real session on the manual clock: what each
// shows for undone, pruned, live and synced changes, clicks and hover on the rows, the
// notice's holds by hover and keyboard focus, and its transition under reduce motion.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QMouseEvent>

#include "DoredizAgent/Chat/ConversationLog.h"
#include "dorediz/Changes/ChangeListView.h"
#include "dorediz/Changes/ChangeNoticeView.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/AgentDot.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::changes {
namespace {

using namespace std::chrono_literals;
using Kind = agent::ConversationEntry::Kind;
using Source = agent::ConversationEntry::Source;
using views::Screenshot;
using views::Theme;

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

bool near(const QColor& a, const QColor& b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < tolerance;
}

// Whether any pixel of the logical rectangle is close to `colour`.
bool shows(const QImage& image, const QRectF& area, const QColor& colour) {
    for (qreal y = area.top(); y < area.bottom(); y += 0.5) {
        for (qreal x = area.left(); x < area.right(); x += 0.5) {
            if (near(Screenshot::at(image, x, y), colour)) {
                return true;
            }
        }
    }
    return false;
}

class ChangeViews : public session::testing::SessionTest {
  protected:
    ChangeViews() {
        // Away from every view, so showing one sends no enter of its own.
        QCursor::setPos(5000, 5000);
        views::Accessibility::shared().setReduceMotion(false);
        views::Accessibility::shared().setIncreaseContrast(false);
    }
    ~ChangeViews() override {
        list.reset();
        notice.reset();
        settle();
    }
    session::AgentSession& started() {
        writeCue("agenda", true);
        writeCue("timer", true);
        session::AgentSession& s = make();
        s.start();
        return s;
    }
    // A change written to the log as its maker would, then shown by the session.
    agent::ConversationEntry change(const std::string& text, std::optional<std::string> source,
                                    const std::string& cue = "agenda", bool snapshot = true) {
        agent::ConversationEntry entry = agent::ConversationEntry::make(Kind::event, text, clock.now());
        entry.source = std::move(source);
        entry.cueID = cue;
        if (snapshot) {
            entry.undo = workspace().snapshotCue(cue);
        }
        agent::ConversationLog(workspace().conversationURL()).append(entry);
        session->live().onEntry(entry);
        return entry;
    }
    ChangeListView& listView() {
        list = std::make_unique<ChangeListView>(*session, clock);
        Screenshot::fit(*list, ChangeListView::fixedWidth);
        list->show();
        settle();
        return *list;
    }
    ChangeNoticeView& noticeView() {
        notice = std::make_unique<ChangeNoticeView>(*session);
        notice->resize(420, notice->sizeHint().height());
        notice->show();
        settle();
        return *notice;
    }
    QImage picture(QWidget& widget, const QString& name) {
        const QImage image = Screenshot::render(widget, 2, Theme::window());
        EXPECT_FALSE(Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
        return image;
    }
    void click(QWidget* target, QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(target, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(target, &release);
    }
    std::optional<std::string> shownNotice() const {
        const auto& n = session->published.notice();
        return n ? std::optional<std::string>(n->text) : std::nullopt;
    }

    std::unique_ptr<ChangeListView> list;
    std::unique_ptr<ChangeNoticeView> notice;
};

TEST_F(ChangeViews, AConversationWithoutChangesShowsNothingHasChanged) {
    session::AgentSession& s = started();
    std::vector<agent::ConversationEntry> entries = {
        agent::ConversationEntry::make(Kind::user, "Add an agenda", clock.now()),
        agent::ConversationEntry::make(Kind::agent, "Done.", clock.now())};
    entries.push_back(agent::ConversationEntry::make(Kind::event, "The model is busy", clock.now()));
    entries.back().source = std::string(Source::error);
    s.published.entries.set(entries);
    ChangeListView& view = listView();
    EXPECT_TRUE(view.state().rows.empty());
    EXPECT_TRUE(view.emptyText()->isVisible());
    EXPECT_EQ(view.emptyText()->text(), "Nothing has changed yet.");
    EXPECT_FALSE(view.list()->isVisible());
    EXPECT_EQ(view.width(), 340);
    const QImage image = picture(view, "changes-empty");
    EXPECT_TRUE(near(Screenshot::at(image, 2, 2), Theme::bar(), 6));
}

TEST_F(ChangeViews, RowsShowWhoMadeEachChangeNewestFirstAndUndoOnlyWhileItCan) {
    session::AgentSession& s = started();
    change("Moved Agenda", std::string(Source::user));
    clock.advance(60s);
    const auto pruned = change("Grew the timer", std::nullopt, "timer");
    clock.advance(60s);
    change("Updated from another device", std::string(Source::remote), "timer", false);
    clock.advance(60s);
    const auto undone = change("Hid Agenda", std::string(Source::user));
    s.undo(undone);
    clock.advance(60s);
    change("Showed the next point", std::string(Source::watcher));
    std::filesystem::remove_all(root / "workspace" / "history" / pruned.undo->id);
    s.addPictures({});

    ChangeListView& view = listView();
    const auto& rows = view.state().rows;
    ASSERT_EQ(rows.size(), 5u);
    struct Expected {
        std::string text;
        const char* actor;
        bool live;
        bool canUndo;
        bool undone;
    };
    const Expected expected[] = {
        {"Showed the next point", "Live", true, true, false},
        {"Hid Agenda", "You", false, false, true},
        {"Updated from another device", "Synced", false, false, false},
        {"Grew the timer", "Agent", false, false, false},
        {"Moved Agenda", "You", false, true, false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(rows[i].entry.text, expected[i].text);
        EXPECT_EQ(rows[i].actor, expected[i].actor);
        EXPECT_EQ(rows[i].live, expected[i].live);
        EXPECT_EQ(rows[i].canUndo, expected[i].canUndo);
        EXPECT_EQ(rows[i].entry.undone, expected[i].undone);
        EXPECT_EQ(rows[i].timeLine.startsWith("Undone \u00B7 "), expected[i].undone);
    }
    EXPECT_LE(view.list()->height(), ChangeListView::maxListHeight);

    const QImage image = picture(view, "changes-list");
    const QRect live = view.list()->visualRect(view.list()->model()->index(0, 0));
    const QPoint origin = view.list()->mapTo(&view, live.topLeft());
    EXPECT_TRUE(shows(image, QRectF(origin.x() + 16, origin.y() + 6, 38, 14), Theme::brand()))
        << "\"Live\" in the brand colour";
    const QRect synced = view.list()->visualRect(view.list()->model()->index(2, 0));
    const QPoint syncedAt = view.list()->mapTo(&view, synced.topLeft());
    EXPECT_FALSE(shows(image, QRectF(syncedAt.x() + 16, syncedAt.y() + 6, 38, 14), Theme::brand()))
        << "\"Synced\" in grey";
    // The undone row is drawn without its "Undo"; the live one has it at the trailing edge.
    EXPECT_TRUE(shows(image, QRectF(origin.x() + 290, origin.y() + 6, 34, 14),
                      Theme::shade(Theme::Shade::softGrey, false)));
    const QRect undoneRow = view.list()->visualRect(view.list()->model()->index(1, 0));
    const QPoint undoneAt = view.list()->mapTo(&view, undoneRow.topLeft());
    EXPECT_FALSE(shows(image, QRectF(undoneAt.x() + 290, undoneAt.y() + 6, 34, 14),
                       Theme::shade(Theme::Shade::softGrey, false)));
}

TEST_F(ChangeViews, ClickingARowSelectsItsCueUnlessTheCueIsGoneAndUndoUndoes) {
    session::AgentSession& s = started();
    change("Hid Timer", std::string(Source::user), "timer");
    change("Hid Agenda", std::string(Source::user), "agenda");
    ChangeListView& view = listView();
    QWidget* viewport = view.list()->viewport();
    const QRect agendaRow = view.list()->visualRect(view.list()->model()->index(0, 0));
    const QRect timerRow = view.list()->visualRect(view.list()->model()->index(1, 0));

    click(viewport, agendaRow.center() - QPoint(80, 0));
    EXPECT_EQ(s.selectedCueID(), "agenda");

    workspace().deleteCue("timer");
    s.addPictures({});
    s.selectCue(std::nullopt);
    click(viewport, timerRow.center() - QPoint(80, 0));
    EXPECT_EQ(s.selectedCueID(), std::nullopt) << "a deleted cue is not selected";

    const ChangeRow& first = view.state().rows[0];
    click(viewport, ChangeRowDelegate::undoRect(first, agendaRow).center());
    ASSERT_FALSE(view.state().rows.empty());
    EXPECT_TRUE(view.state().rows[0].entry.undone) << "the list redraws from the re-read entries";
}

TEST_F(ChangeViews, TheRowUnderThePointerIsHovered) {
    started();
    change("Hid Agenda", std::string(Source::user));
    ChangeListView& view = listView();
    QWidget* viewport = view.list()->viewport();
    const QPoint inside = view.list()->visualRect(view.list()->model()->index(0, 0)).center();
    QMouseEvent move(QEvent::MouseMove, inside, viewport->mapToGlobal(inside), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(viewport, &move);
    EXPECT_EQ(view.hoveredID(), view.state().rows[0].entry.id);
    const QImage image = picture(view, "changes-hover");
    EXPECT_FALSE(near(Screenshot::at(image, 4, view.list()->y() + 4), Theme::bar(), 3)) << "the hover colour";
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(viewport, &leave);
    EXPECT_EQ(view.hoveredID(), std::nullopt);
}

TEST_F(ChangeViews, TheNoticeBarShowsOnlyWithANoticeAndOffersUndoWhileItCan) {
    started();
    ChangeNoticeView& view = noticeView();
    EXPECT_EQ(view.bar(), nullptr);
    change("Showed the next point", std::string(Source::watcher));
    ChangeNoticeBar* bar = view.bar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text()->text(), "Showed the next point");
    ASSERT_NE(bar->undoButton(), nullptr);
    EXPECT_EQ(bar->dismissButton()->accessibleName(), "Dismiss change notice");
    EXPECT_EQ(bar->capsule().height(), 34);
    // The bar fades in on Qt's animation timer before it is pictured.
    QElapsedTimer waited;
    waited.start();
    while (view.transition() && waited.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    const QImage image = picture(view, "changes-notice");
    const QRect capsule = bar->capsule();
    EXPECT_TRUE(near(Screenshot::at(image, capsule.left() + capsule.height() / 2.0, capsule.top() + 2),
                     Theme::raised(), 20));

    const auto second = change("Moved the timer", std::string(Source::app), "timer", false);
    ASSERT_NE(view.bar(), nullptr);
    EXPECT_EQ(view.bar()->noticeID(), second.id) << "a new bar for a new notice";
    EXPECT_EQ(view.bar()->undoButton(), nullptr) << "a change without a snapshot offers no undo";

    view.bar()->dismissButton()->click();
    EXPECT_EQ(shownNotice(), std::nullopt);
    EXPECT_EQ(view.bar(), nullptr);
}

TEST_F(ChangeViews, HoverAndKeyboardFocusHoldTheNotice) {
    started();
    ChangeNoticeView& view = noticeView();
    change("Showed the next point", std::string(Source::watcher));
    ChangeNoticeBar* bar = view.bar();
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar->undoButton(), nullptr);

    QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), QPointF(20, 20));
    QApplication::sendEvent(bar, &enter);
    EXPECT_TRUE(bar->hovering());
    clock.advance(30s);
    EXPECT_EQ(shownNotice(), "Showed the next point") << "kept while hovered";

    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(bar->undoButton(), &focusIn);
    EXPECT_EQ(bar->focused(), ChangeNoticeBar::Action::undo);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bar, &leave);
    clock.advance(30s);
    EXPECT_EQ(shownNotice(), "Showed the next point") << "kept while the undo button has focus";

    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(bar->undoButton(), &focusOut);
    clock.advance(7900ms);
    EXPECT_EQ(shownNotice(), "Showed the next point");
    clock.advance(100ms);
    EXPECT_EQ(shownNotice(), std::nullopt) << "8 s after both ended";
}

TEST_F(ChangeViews, ReduceMotionOnlyFadesTheNotice) {
    started();
    ChangeNoticeView& view = noticeView();
    struct Case {
        bool reduceMotion;
        int startOffset;
    };
    for (const Case c : {Case{false, NoticeTransition::slide}, Case{true, 0}}) {
        SCOPED_TRACE(c.reduceMotion ? "reduce motion" : "full motion");
        views::Accessibility::shared().setReduceMotion(c.reduceMotion);
        change("Showed the next point", std::string(Source::watcher));
        ASSERT_NE(view.bar(), nullptr);
        ASSERT_NE(view.transition(), nullptr);
        EXPECT_EQ(view.offset(), c.startOffset);
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view.bar()->graphicsEffect());
        ASSERT_NE(effect, nullptr);
        EXPECT_LT(effect->opacity(), 0.05) << "it fades in either way";
        // The agent dot's pending ring goes out from it, and stays still with reduce motion.
        auto* dot = view.bar()->findChild<views::AgentDot*>();
        ASSERT_NE(dot, nullptr);
        EXPECT_EQ(dot->mode(), views::AgentDot::Mode::pending);
        EXPECT_EQ(dot->animation() != nullptr, !c.reduceMotion);
        session->dismissNotice();
        settle();
    }
}

}  // namespace
}  // namespace dorediz::changes
