// The next-call stage pill's words by the guide's phase, without a model, and the real pill
// over a real next-call model offscreen (test-artifacts/next-call-pill*.png).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QVBoxLayout>

#include "dorediz/Calls/Views/NextCallStagePill.h"
#include "dorediz/Calls/tests/NextCallTesting.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {
namespace {

using Guide = NextCallModel::Guide;
using Kind = Guide::Phase::Kind;

TEST(NextCallStagePillTest, ShowsOnlyWhileAnOpenGuideWorksAndSaysWhetherItMakesOrChanges) {
    struct Case {
        const char* name;
        std::optional<Guide> guide;
        std::optional<NextCallStagePill::Words> words;
    };
    auto guide = [](Kind kind, std::string text, bool made, bool closed) {
        Guide g;
        g.phase = {kind, std::move(text)};
        if (made) {
            g.made = PreparedCall{};
        }
        g.closed = closed;
        return g;
    };
    const Case cases[] = {
        {"no guide", std::nullopt, std::nullopt},
        {"closed", guide(Kind::working, "Reading", false, true), std::nullopt},
        {"asked", guide(Kind::asked, "", false, false), std::nullopt},
        {"failed", guide(Kind::failed, "", false, false), std::nullopt},
        {"ready", guide(Kind::ready, "", true, false), std::nullopt},
        {"making", guide(Kind::working, "Reading your notes", false, false),
         NextCallStagePill::Words{"Making it. It lands here, beside you", "Reading your notes"}},
        {"changing", guide(Kind::working, "Changing slide 2", true, false),
         NextCallStagePill::Words{"Changing it", "Changing slide 2"}},
        {"empty text", guide(Kind::working, "", false, false),
         NextCallStagePill::Words{"Making it. It lands here, beside you", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NextCallStagePill::wordsFor(c.guide), c.words);
    }
}

}  // namespace
}  // namespace dorediz::calls

namespace dorediz::calls {
namespace {

class StagePillTest : public testing::NextCallTest {
  protected:
    void SetUp() override {
        NextCallTest::SetUp();
        makeNext();
        // On a stand-in for the stage, as the pill's shadow is drawn only inside a window.
        stage = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(stage.get());
        column->setContentsMargins(24, 24, 24, 24);
        pill = new NextCallStagePill(*next);
        column->addWidget(pill, 0, Qt::AlignHCenter | Qt::AlignTop);
    }
    void TearDown() override {
        stage.reset();
        NextCallTest::TearDown();
    }
    void working(std::string text) {
        Guide g;
        g.phase = {Kind::working, std::move(text)};
        next->guide.set(g);
    }
    QImage picture(const char* name) {
        views::Screenshot::fit(*stage, 560);
        const QImage image = views::Screenshot::render(*stage, 2, views::Theme::well());
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
        return image;
    }

    std::unique_ptr<QWidget> stage;
    NextCallStagePill* pill = nullptr;
};

TEST_F(StagePillTest, TheWorkingTextStaysOnOneLineCutToThePillsWidthAndChangesInPlace) {
    EXPECT_TRUE(pill->isHidden());
    working("");
    EXPECT_FALSE(pill->isHidden());
    EXPECT_EQ(pill->title()->text(), "Making it. It lands here, beside you");
    EXPECT_EQ(pill->text()->text(), "");

    working("Reading your slides");
    EXPECT_EQ(pill->text()->text(), "Reading your slides");
    EXPECT_EQ(pill->accessibleName(), "Making it. It lands here, beside you, Reading your slides");
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(pill);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), pill->accessibleName());
    EXPECT_EQ(face->childCount(), 0);
    const QImage image = picture("next-call-pill");
    // The capsule's fill in the middle of its bottom edge, the brand outline at its left end.
    const QRect at = pill->geometry();
    EXPECT_EQ(views::Screenshot::at(image, at.center().x(), at.bottom() - 3), views::Theme::bar());
    // The shadow falls below the capsule, darker than the stage.
    EXPECT_LT(views::Screenshot::at(image, at.center().x(), at.bottom() + 4).lightness(),
              views::Theme::well().lightness());

    const std::string longText(400, 'w');
    working(longText);
    picture("next-call-pill-long");
    EXPECT_LE(pill->width(), NextCallStagePill::maximumWidth);
    EXPECT_TRUE(pill->text()->text().endsWith(QChar(0x2026)));
    EXPECT_LE(pill->text()->fontMetrics().horizontalAdvance(pill->text()->text()), NextCallStagePill::maximumWidth);
    EXPECT_FALSE(pill->text()->wordWrap());

    next->guide.set(std::nullopt);
    EXPECT_TRUE(pill->isHidden());
}

}  // namespace
}  // namespace dorediz::calls
