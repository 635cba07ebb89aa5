/*
 * Covers the transcript store, which keeps a call's lines in memory and, when given a path, also
 * writes them as one JSON record per line. The tests compare the written file with a golden one,
 * query lines by position and by time, and pass records through encode and decode. Memory is the
 * fuller side: it goes on taking lines after close or when the file cannot be used. Echo marks are
 * kept apart from the lines, and only queries by time leave the marked ones out.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

// Removes what an earlier run left before creating the folder, so each test needs a name of its
// own.
fs::path freshFolder(const std::string& name) {
    const auto folder = fs::path(::testing::TempDir()) / ("transcript-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

TEST(TranscriptStore, TheFileAfterAppendsRevisionsAndEchoMarksIsTheGoldenOne) {
    const auto file = freshFolder("golden") / "transcript.jsonl";
    // Puts content in place before the store opens, so the comparison with the golden file also
    // covers a path that is already taken.
    spit(file, "an older session's lines\n");
    TranscriptStore store(file);
    store.append({"a1", 0.5, 3.25, Speaker::you, "Hello and/or hi"});
    store.append({"b2", 62.4, 65, Speaker::them, "Yes. “Ünïcode” 🎉", "guest"});
    store.revise("a1", "Hello, and/or hi \"there\"", std::nullopt);
    store.markEcho("b2");
    store.markEcho("b2");
    // An empty text does not wipe the line: a1 is expected below with the text of the revision
    // before this one.
    store.revise("a1", "", "");
    store.append({"c3", 7, 8, Speaker::unknown, "a\tb", ""});
    // Revising an unknown id adds no line, whereas marking one is remembered: "ghost" appears
    // among the echo ids below.
    store.revise("missing", "never", "nobody");
    store.markEcho("ghost");
    store.close();
    // After close the line still joins memory, which is why the count below is 4.
    store.append({"d4", 9, 10, Speaker::you, "after close"});

    EXPECT_EQ(slurp(file), slurp(fs::path(DOREDIZ_TEST_SOURCE_DIR) /
                                 "DoredizAgent/tests/live/transcript.jsonl"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Memory holds every line, echoes included, with the revisions applied.
    ASSERT_EQ(store.count(), 4u);
    const auto lines = store.lines();
    EXPECT_EQ(lines[0],
              TranscriptLine("a1", 0.5, 3.25, Speaker::you, "Hello, and/or hi \"there\"", ""));
    EXPECT_EQ(store.echoIDs(), (std::set<std::string>{"b2", "ghost"}));
    EXPECT_EQ(lines[3].text, "after close");
}

TEST(TranscriptStore, AnExistingFileIsReplacedAndALinkIsNeverFollowed) {
    const auto folder = freshFolder("link");
    const auto target = folder / "elsewhere.txt";
    spit(target, "keep me");
    fs::create_symlink(target, folder / "transcript.jsonl");
    // The path is a symbolic link, so writing through it would change its target. The store must
    // go on without a file instead.
    TranscriptStore store(folder / "transcript.jsonl");
    store.append({"a", 0, 1, Speaker::you, "hi"});
    EXPECT_EQ(slurp(target), "keep me");
    EXPECT_EQ(store.count(), 1u);  // memory only
}

TEST(TranscriptStore, WithoutAFileEverythingWorksInMemory) {
    TranscriptStore store;
    store.append({"a", 1, 2, Speaker::you, "one"});
    store.append({"a", 3, 4, Speaker::them, "two"});
    store.revise("a", "first", std::nullopt);
    store.markEcho("a");
    EXPECT_FALSE(store.fileURL());
    ASSERT_EQ(store.count(), 2u);
    // Only the first of two lines with one id is revised.
    EXPECT_EQ(store.lines()[0].text, "first");
    EXPECT_EQ(store.lines()[1].text, "two");
    // Both lines have the id "a", so the single mark hides both of them from the query by time.
    EXPECT_TRUE(store.lines(std::nullopt, std::nullopt).empty());
    EXPECT_NE(store.id(), TranscriptStore().id());
}

TEST(TranscriptStore, LinesAfterAPosition) {
    TranscriptStore store;
    for (int i = 0; i < 3; ++i) {
        store.append({std::to_string(i), double(i), double(i) + 1, Speaker::you, "x"});
    }
    struct Case {
        // The position is the number of lines to skip. Negative values act as 0, and a position at
        // or past the count, here 3, gives an empty list.
        long long after;
        std::vector<std::string> ids;
    } cases[] = {{-5, {"0", "1", "2"}}, {0, {"0", "1", "2"}}, {2, {"2"}}, {3, {}}, {9, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        std::vector<std::string> ids;
        for (const auto& l : store.lines(c.after)) {
            ids.push_back(l.id);
        }
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(TranscriptStore, ATimeRangeKeepsOverlappingLinesSortedWithoutEchoes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TranscriptStore store;
    store.append({"late", 20, 25, Speaker::them, ""});
    // Both bounds are inclusive: the window 10 to 20 keeps this line, which ends at 10, and the
    // two that start at 20.
    store.append({"ends-at-10", 5, 10, Speaker::you, ""});
    // Spans 6 to 12 and so overlaps the window 10.5 to 11.5. That window is expected empty only
    // because this line is marked as an echo.
    store.append({"echo", 6, 12, Speaker::them, ""});
    // Lines with the same start are ordered by their end, so 12 to 14 comes before this one
    // although it is appended later.
    store.append({"same-start-longer", 12, 18, Speaker::you, ""});
    store.append({"same-start-shorter", 12, 14, Speaker::you, ""});
    store.append({"starts-at-20", 20, 21, Speaker::you, ""});
    // The twins agree in both times, so they must come out in the order they were appended.
    store.append({"twin-a", 30, 31, Speaker::you, ""});
    store.append({"twin-b", 30, 31, Speaker::you, ""});
    // A line with NaN at either end is left out even when the window has no bounds, and it must
    // not upset the sorting of the others.
    store.append({"nan-end", 11, nan, Speaker::you, ""});
    store.append({"nan-start", nan, 15, Speaker::you, ""});
    store.markEcho("echo");
    struct Case {
        std::optional<double> from, to;
        std::vector<std::string> ids;
    } cases[] = {
        {std::nullopt,
         std::nullopt,
         {"ends-at-10", "same-start-shorter", "same-start-longer", "starts-at-20", "late", "twin-a",
          "twin-b"}},
        {10, 20, {"ends-at-10", "same-start-shorter", "same-start-longer", "starts-at-20", "late"}},
        {10.5, 11.5, {}},
        {std::nullopt, 5, {"ends-at-10"}},
        {30.5, std::nullopt, {"twin-a", "twin-b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.from) + " " + ::testing::PrintToString(c.to));
        std::vector<std::string> ids;
        for (const auto& l : store.lines(c.from, c.to)) {
            ids.push_back(l.id);
        }
        EXPECT_EQ(ids, c.ids);
    }
    // Queries by time only filter: the echo and the two NaN lines are still stored.
    EXPECT_EQ(store.count(), 10u);
}

TEST(TranscriptStore, ClockAndRender) {
    // Seconds are cut, not rounded, so 59.999 stays 0:59. Minutes do not roll over into hours:
    // 3725 is 62 times 60 plus 5, hence 62:05. Negative values and NaN read as 0:00.
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{75.9, "1:15"},   {3725, "62:05"}, {-3, "0:00"},          {0, "0:00"},
                 {59.999, "0:59"}, {600, "10:00"},  {std::nan(""), "0:00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(TranscriptStore::clock(c.seconds), c.text);
    }
    EXPECT_EQ(TranscriptStore::render({}), "");
    // Rendering keeps the given order, although the times here run backwards. It shows a label
    // only when it is not empty and puts no newline after the last line.
    EXPECT_EQ(TranscriptStore::render({{"b", 62.4, 63, Speaker::them, "Yes.", "guest"},
                                       {"a", 3, 4, Speaker::you, "Hi", ""},
                                       {"c", 1, 2, Speaker::unknown, "Hm"}}),
              "[1:02] them (guest): Yes.\n[0:03] you: Hi\n[0:01] unknown: Hm");
}

TEST(TranscriptStore, RecordsReadBack) {
    // 0.002 has no exact binary form, so the equality below holds only if the record carries
    // enough digits.
    const TranscriptLine line("x/y", 1.125, 2e-3, Speaker::them, "a \"b\" / c\n", "guest");
    const auto record = TranscriptStore::encode(line);
    ASSERT_TRUE(record);
    EXPECT_EQ(TranscriptStore::decode(*record), line);
    // JSON has no infinity, so such a line yields no record at all.
    EXPECT_FALSE(TranscriptStore::encode(
        TranscriptLine("n", std::numeric_limits<double>::infinity(), 1, Speaker::you, "")));

    // One wrong field rejects the whole record, even the optional label when it is not a text. An
    // echo mark is valid in the file but is not a line, so decode gives nothing for it.
    struct Case {
        const char* record;
        bool reads;
    } cases[] = {
        {R"({"end":2,"id":"a","speaker":"you","start":1,"text":"t"})", true},
        {R"({"end":2,"id":"a","speaker":"host","start":1,"text":"t"})", false},
        {R"({"end":"2","id":"a","speaker":"you","start":1,"text":"t"})", false},
        {R"({"end":2,"id":"a","label":3,"speaker":"you","start":1,"text":"t"})", false},
        {R"({"echo":true,"id":"a"})", false},
        {R"([1])", false},
        {R"({"end":2,)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(TranscriptStore::decode(c.record).has_value(), c.reads);
    }
    // Hostile records: nesting far too deep, and a huge text that still reads.
    EXPECT_FALSE(TranscriptStore::decode(std::string(100000, '[') + std::string(100000, ']')));
    const std::string huge(4 << 20, 'w');
    const auto big = TranscriptStore::decode(
        R"({"end":2,"id":"a","speaker":"you","start":1,"text":")" + huge + "\"}");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->text.size(), huge.size());
}

TEST(TranscriptStore, ConcurrentAppendsLoseNoLineInMemoryOrInTheFile) {
    const auto file = freshFolder("threads") / "transcript.jsonl";
    TranscriptStore store(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 200; ++i) {
                store.append({fmt::format("{}-{}", t, i), double(i), double(i), Speaker::you, "x"});
                // Holds for i = 0, 7, up to 196, which is 29 marks for each thread.
                if (i % 7 == 0) {
                    store.markEcho(fmt::format("{}-{}", t, i));
                    (void)store.lines(std::nullopt, std::nullopt);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(store.count(), 800u);
    const auto text = slurp(file);
    std::size_t records = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // Each record must end with a newline. Stopping here also matters for the loop: npos + 1
        // wraps to 0 and would start it over without end.
        ASSERT_NE(end, std::string::npos);
        const auto record = text.substr(start, end - start);
        // Records torn or mixed by two threads would be neither a readable line nor start like an
        // echo mark.
        EXPECT_TRUE(TranscriptStore::decode(record) || record.rfind("{\"echo\":true", 0) == 0)
            << record;
        ++records;
        start = end + 1;
    }
    // 4 threads write 200 lines and 29 marks each: 800 + 116 = 916 records.
    EXPECT_EQ(records, 800u + 4 * 29);
}

}  // namespace
}  // namespace dorediz::agent
