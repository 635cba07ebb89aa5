// The next-call stage pill's words by the guide's phase, without a model.
#include <gtest/gtest.h>

#include "dorediz/Calls/Views/NextCallStagePill.h"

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
