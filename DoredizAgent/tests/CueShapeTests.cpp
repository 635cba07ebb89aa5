/*
 * Checks three ways of getting a CueShape or its parts: reading a JSON object that names a shape,
 * guessing a shape from a cue's data and task text, and turning the strings for kinds and
 * collected things into enum values and back. The first two run tables of cases and compare the
 * whole shape with ==. Each expected shape starts from the defaults and sets just the members that
 * should differ, so a case also proves that the members it leaves out kept their defaults.
 */
#include <gtest/gtest.h>

#include "DoredizAgent/Calls/CueShape.h"

namespace dorediz::agent {
namespace {

using Kind = CueShape::Kind;
using Collects = CueShape::Collects;

JSONValue json(const char* text) {
    return JSONValue::parse(text);
}

// A shape with the defaults and what `set` changes.
template <typename Set>
CueShape shaped(Set set) {
    CueShape shape;
    set(shape);
    return shape;
}

TEST(CueShape, ReadingAShapeObject) {
    struct Case {
        const char* json;
        CueShape shape;
    } cases[] = {
        {R"({"shape": "collector"})", shaped([](CueShape& s) { s.kind = Kind::collector; })},
        {R"({"id": "plan", "shape": "agenda", "fields": ["", "owner"], "initial_state": "todo",
             "states": ["todo", "", 3, "active"], "active_state": "active", "done_state": "done",
             "allow_return": true})",
         shaped([](CueShape& s) {
             s.kind = Kind::agenda;
             // The number 3 is dropped from the states, but the empty string is kept.
             s.states = {"todo", "", "active"};
             s.activeState = "active";
             s.doneState = "done";
             s.initialState = "todo";
             // Given ["", "owner"], an agenda drops the empty name, gains text in front and state
             // at the end.
             s.fields = {"text", "owner", "state"};
             s.allowReturn = true;
         })},
        {R"({"shape": "checklist", "initial_state": "open", "fields": ["state", "text", "due"],
             "later_states": [{"state": "open", "when": "reopened"}, {"state": "done"},
                              {"state": "", "when": "never"}, "blocked",
                              {"state": "done", "when": "second text"},
                              {"state": "blocked", "when": 7}]})",
         shaped([](CueShape& s) {
             s.kind = Kind::checklist;
             s.initialState = "open";
             // The initial state open is left out of the later states although its rule stays. The
             // second done is kept here, while the empty state and the bare string "blocked" are
             // dropped.
             s.laterStates = {"done", "done", "blocked"};
             // One rule per state, and the first one wins: done keeps its empty text and "second
             // text" is ignored. A when that is no string, such as 7, reads as empty.
             s.rules = {{"open", "reopened"}, {"done", ""}, {"blocked", ""}};
             s.fields = {"state", "text", "due"};
         })},
        {R"({"shape": "collector", "collects": "commitments", "exclude_user_lines": true})",
         shaped([](CueShape& s) {
             s.kind = Kind::collector;
             s.collects = Collects::commitments;
             s.excludeUserLines = true;
         })},
        {R"({"shape": "collector", "collects": "wishes", "exclude_user_lines": "yes",
             "allow_return": 1, "fields": "text", "states": {"a": 1}})",
         shaped([](CueShape& s) { s.kind = Kind::collector; })},
        {R"({"shape": "other", "fields": ["état", "text"], "active_state": 5})",
         shaped([](CueShape& s) {
             // Fields that already hold text keep their order, and this kind gets no state field
             // added.
             s.kind = Kind::other;
             s.fields = {"état", "text"};
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto shape = CueShape::fromJSON(json(c.json));
        ASSERT_TRUE(shape);
        EXPECT_EQ(*shape, c.shape);
    }
    // Names match exactly, so "Agenda" fails, and anything but an object with a string under shape
    // gives no value.
    for (const char* invalid :
         {R"({"shape": "timeline"})", R"({"shape": "Agenda"})", R"({"kind": "agenda"})",
          R"({"shape": 1})", R"(["agenda"])", R"("agenda")", "null"}) {
        EXPECT_FALSE(CueShape::fromJSON(json(invalid))) << invalid;
    }
}

TEST(CueShape, GuessingFromTheData) {
    const CueShape agenda = shaped([](CueShape& s) {
        s.kind = Kind::agenda;
        s.states = {"todo", "active", "done"};
        s.activeState = "active";
        s.doneState = "done";
    });
    // The word active in the task counts only beside a list inside an object: with {"items": ["a",
    // "b"]} it gives the agenda, with {"title": "Q3"} or a list at the top level it gives the
    // default shape.
    struct Case {
        const char* data;
        const char* task;
        CueShape shape;
    } cases[] = {
        {R"({"items": []})", "", shaped([](CueShape& s) { s.kind = Kind::collector; })},
        {R"({"items": [{"text": "a", "state": "todo"}, "b", {"text": "c", "state": "active"}]})",
         "", agenda},
        {R"({"items": ["a", "b"]})", "Mark the active item", agenda},
        {R"({"items": ["a", "b"]})", "Tick them off", CueShape{}},
        {R"({"items": [{"state": "ACTIVE"}, {"state": 1}]})", "", CueShape{}},
        {R"({"b": [], "a": ["x"]})", "keep data.b",
         shaped([](CueShape& s) { s.kind = Kind::collector; })},
        {R"({"title": "Q3"})", "active", CueShape{}},
        {R"([{"state": "active"}])", "active", CueShape{}},
        {R"("text")", "", CueShape{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.data) + " / " + c.task);
        EXPECT_EQ(CueShape::fallback(json(c.data), c.task), c.shape);
    }
}

TEST(CueShape, RawValues) {
    EXPECT_EQ(rawValue(Kind::agenda), "agenda");
    EXPECT_EQ(rawValue(Kind::other), "other");
    EXPECT_EQ(cueShapeKind("checklist"), Kind::checklist);
    EXPECT_EQ(cueShapeKind("collector"), Kind::collector);
    // points is a value of Collects and not of Kind, so each lookup accepts just its own names.
    EXPECT_FALSE(cueShapeKind("points"));
    EXPECT_EQ(rawValue(Collects::questions), "questions");
    EXPECT_EQ(cueShapeCollects("commitments"), Collects::commitments);
    EXPECT_EQ(cueShapeCollects("points"), Collects::points);
    EXPECT_FALSE(cueShapeCollects("Points"));
}

}  // namespace
}  // namespace dorediz::agent
