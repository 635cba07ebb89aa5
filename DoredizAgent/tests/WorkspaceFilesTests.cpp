/*
 * Runs Workspace's file handling against real folders on disk and checks both what the calls
 * return and what is left behind. The first tests pass tables of names to static functions and
 * touch no disk. The rest share a fixture that gives each test a workspace and, beside it, a
 * folder "outside" where source files are made before they are added. The link tests record the
 * contents of "outside" before the calls and compare them afterwards, so a write that went through
 * a link would show even if the call had also reported an error.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/Iso8601.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;
using testing::failure;
using testing::slurp;
using testing::spit;

// Needed for letters of several bytes, since the fill constructor of std::string repeats a single
// char.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// As the cases show, a run of characters that are neither letters nor numbers becomes one "-", and
// none is left at either end of the stem: " (" in the first case gives one dash, the ")" before
// the dot gives nothing. The part after the last dot stays an extension unless it holds a slash or
// backslash, so "a.b/c" is all stem and becomes "a-b-c".
TEST(SafeFileName, KeepsLettersAndNumbersOfAnyScript) {
    // The accents stay separate code points in the expected result: names are not composed. A hex
    // escape swallows every hex digit after it, so a literal whose next letter is a to f must be
    // split in two; here "s" ends the escape.
    const std::string decomposed = "Re\xCC\x81sume\xCC\x81";  // e + combining acute
    const struct {
        std::string name;
        std::string safe;
    } cases[] = {
        {"Quarterly Report (Final).PDF", "quarterly-report-final.pdf"},
        {"archive.tar.gz", "archive-tar.gz"},
        {"?!.txt", "file.txt"},
        {"R\xC3\xA9sum\xC3\xA9.docx", "r\xC3\xA9sum\xC3\xA9.docx"},
        {decomposed + ".docx", "re\xCC\x81sume\xCC\x81.docx"},
        // Greek: "Αναφορά Έργου.PDF"
        {"\xCE\x91\xCE\xBD\xCE\xB1\xCF\x86\xCE\xBF\xCF\x81\xCE\xAC \xCE\x88\xCF\x81\xCE\xB3\xCE\xBF"
         "\xCF\x85.PDF",
         "\xCE\xB1\xCE\xBD\xCE\xB1\xCF\x86\xCE\xBF\xCF\x81\xCE\xAC-\xCE\xAD\xCF\x81\xCE\xB3\xCE\xBF"
         "\xCF\x85.pdf"},
        // Japanese: "会議 資料（最終）.pptx"; the full-width brackets are no letters.
        {"\xE4\xBC\x9A\xE8\xAD\xB0 \xE8\xB3\x87\xE6\x96\x99\xEF\xBC\x88\xE6\x9C\x80\xE7\xB5\x82"
         "\xEF\xBC\x89.pptx",
         "\xE4\xBC\x9A\xE8\xAD\xB0-\xE8\xB3\x87\xE6\x96\x99-\xE6\x9C\x80\xE7\xB5\x82.pptx"},
        // Arabic-Indic digits are numbers; an emoji is not.
        {"\xD9\xA3\xD9\xA4 \xF0\x9F\x93\x84.png", "\xD9\xA3\xD9\xA4.png"},
        {"notes", "notes"},
        {"--a  --  b--", "a-b"},
        {".bashrc", "bashrc"},
        {"report.", "report"},
        {"folder/Plan.TXT", "folder-plan.txt"},
        {"a.b/c", "a-b-c"},
        {"a.b\\c", "a-b-c"},
        {"", "file"},
        {"Name.T\xC3\x8B\xC3\x8BST WEIRD", "name.t\xC3\xAB\xC3\xABst weird"},  // only lower-cased
    };
    for (const auto& [name, safe] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Workspace::safeFileName(name), safe);
    }
}

TEST(SafeFileName, CutsTheStemToEightyCharacters) {
    // The extension does not count towards the 80, so this result is 98 characters long. In the
    // next check the 79 letters, "-" and "bbbb" make 84 characters, and the cut falls right after
    // the dash. In the last, 80 letters of three bytes each take 240 bytes.
    EXPECT_EQ(Workspace::safeFileName(std::string(100, 'a') + ".verylongextension"),
              std::string(80, 'a') + ".verylongextension");
    // A "-" at the cut stays.
    EXPECT_EQ(Workspace::safeFileName(std::string(79, 'a') + " bbbb"), std::string(79, 'a') + "-");
    // Characters, not bytes: 100 decomposed letters keep 80 whole ones.
    EXPECT_EQ(Workspace::safeFileName(repeated("e\xCC\x81", 100) + ".md"),
              repeated("e\xCC\x81", 80) + ".md");
}

TEST(SafeFileName, SafeNames) {
    // Two limits apply together, 120 characters and 255 bytes: 86 three-byte characters are well
    // under the first but take 258 bytes. The check accepts more than safeFileName produces, such
    // as the space in "report 2.pdf". The name with a zero byte is given its length, 10 + 1 + 4 =
    // 15, because without it the string would end at "report.pdf" and test something else.
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {std::string(120, 'a'), true},
        {std::string(121, 'a'), false},
        {repeated("\xE4\xBC\x9A", 85), true},   // 255 bytes
        {repeated("\xE4\xBC\x9A", 86), false},  // more than a folder entry holds
        {repeated("e\xCC\x81", 60), true},
        {"", false},
        {".hidden", false},
        {"a/b", false},
        {"a\\b", false},
        {std::string("report.pdf\0.txt", 15), false},
        {"report 2.pdf", true},
        {"r\xC3\xA9sum\xC3\xA9.docx", true},
    };
    for (const auto& [name, safe] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Workspace::isSafeFileName(name), safe);
    }
}

class Files : public ::testing::Test {
  protected:
    Files() : w(folder.path() / "workspace", clock) {
        w.prepare();
        fs::create_directories(outside());
    }
    fs::path outside() const { return folder.path() / "outside"; }
    // The name may contain folders, as in "Slides/media/one.png"; they are made on the way, which
    // is how the tests build whole folders to add.
    fs::path source(const std::string& name, const std::string& contents) const {
        const fs::path path = outside() / name;
        fs::create_directories(path.parent_path());
        spit(path, contents);
        return path;
    }
    // Keeps the order in which files() returns the entries, so comparing with a vector checks the
    // sorting too.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const FileEntry& entry : w.files()) {
            out.push_back(entry.name);
        }
        return out;
    }
    // Reads the disk directly because files() leaves out names that begin with a dot. "files" must
    // exist, or the iterator throws.
    bool noStagingLeft() const {
        for (const auto& entry : fs::directory_iterator(w.filesURL())) {
            if (entry.path().filename().string().front() == '.') {
                return false;
            }
        }
        return true;
    }

    // Members are built in the order they are declared, and the workspace takes its path and clock
    // from the two before it, so it has to stay last.
    TestFolder folder;
    platform::ManualClock clock;
    Workspace w;
};

TEST_F(Files, AddingPicksTheFirstFreeName) {
    const fs::path report = source("report.pdf", "%PDF-1");
    EXPECT_EQ(w.addFile(report), "report.pdf");
    // The counter starts at 2 and goes before the extension.
    EXPECT_EQ(w.addFile(report), "report-2.pdf");
    EXPECT_EQ(w.addFile(report), "report-3.pdf");
    // The taken name is not read as "report" with a counter. Its whole stem "report-2" gets a new
    // one, which gives "report-2-2.pdf" rather than "report-4.pdf".
    EXPECT_EQ(w.addFile(source("report-2.pdf", "x")), "report-2-2.pdf");
    const fs::path notes = source("notes", "n");
    EXPECT_EQ(w.addFile(notes), "notes");
    EXPECT_EQ(w.addFile(notes), "notes-2");
    EXPECT_EQ(w.addFile(source("My Report.PDF", "m")), "my-report.pdf");
    EXPECT_EQ(slurp(w.filesURL() / "report-3.pdf"), "%PDF-1");
    EXPECT_TRUE(noStagingLeft());

    // A folder comes whole, and "files" is made again when it is gone.
    fs::remove_all(w.filesURL());
    source("Slides/media/one.png", "png");
    source("Slides/notes.txt", "text");
    // With a slash at the end, the path's filename() is empty, so the stored name has to come from
    // the component before it.
    EXPECT_EQ(w.addFile(outside() / "Slides/"), "slides");
    EXPECT_EQ(slurp(w.filesURL() / "slides" / "media" / "one.png"), "png");
    EXPECT_EQ(slurp(w.filesURL() / "slides" / "notes.txt"), "text");
}

TEST_F(Files, AddingFailsCleanly) {
    EXPECT_THROW(w.addFile(outside() / "missing.pdf"), fs::filesystem_error);
    // Opening a pipe for reading blocks until someone opens it for writing, and nobody does here.
    // The addition must therefore refuse it by its type, before opening it.
    ASSERT_EQ(::mkfifo((outside() / "pipe").c_str(), 0600), 0);
    EXPECT_THROW(w.addFile(outside() / "pipe"), fs::filesystem_error);  // and does not hang
    EXPECT_TRUE(w.files().empty());
    EXPECT_TRUE(noStagingLeft());
}

// Staging folders a crashed addition left behind are swept by the next one; a live
// process's are left alone.
TEST_F(Files, StagingOfADeadProcessIsSweptByTheNextAddition) {
    // Gives a process id that belonged to a real process which has ended. The waitpid matters:
    // until it is collected, an ended child still holds its id and can look alive.
    const pid_t child = ::fork();
    // The child leaves through _exit so that it does not run the exit handlers or flush the
    // buffers it shares in copy with the test runner.
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    fs::create_directories(w.filesURL());
    // The number after ".add-" is the id of the process that owns the staging folder. The two
    // names further down carry none, so age decides for them: a day and a minute is old enough to
    // be swept, a folder made just now is not.
    const fs::path dead = w.filesURL() / (".add-" + std::to_string(child) + "-AbC123");
    const fs::path live = w.filesURL() / ".add-1-XyZ789";  // pid 1 never ends
    const fs::path oldUnnamed = w.filesURL() / ".add-Qw3Rt9";
    const fs::path newUnnamed = w.filesURL() / ".add-Zx8Cv7";
    for (const fs::path& staging : {dead, live, oldUnnamed, newUnnamed}) {
        fs::create_directories(staging / "item");
        spit(staging / "item" / "half-copied", "x");
    }
    const auto dayAndAMinuteAgo =
        fs::file_time_type::clock::now() - std::chrono::hours(24) - std::chrono::minutes(1);
    // Has to follow the loop, since creating "item" inside the folder sets its modification time
    // to now again.
    fs::last_write_time(oldUnnamed, dayAndAMinuteAgo);

    EXPECT_EQ(w.addFile(source("a.txt", "a")), "a.txt");
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(oldUnnamed));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(newUnnamed));
    // Two staging folders are still on disk at this point; their leading dot keeps them out of the
    // listing.
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt"}));
}

TEST_F(Files, LinksAreNeverFollowedIntoTheWorkspace) {
    const fs::path secret = source("secret.txt", "private");
    // A picked file that is a link: the file the user meant is stored.
    fs::create_symlink(secret, outside() / "shortcut.txt");
    // The contents come from the link's target, the name from the link itself: "shortcut.txt", not
    // "secret.txt".
    EXPECT_EQ(w.addFile(outside() / "shortcut.txt"), "shortcut.txt");
    EXPECT_FALSE(fs::is_symlink(w.filesURL() / "shortcut.txt"));
    EXPECT_EQ(slurp(w.filesURL() / "shortcut.txt"), "private");

    // Inside an added folder a link stays a link, and a pipe is left out.
    source("deck/a.txt", "a");
    fs::create_symlink(secret, outside() / "deck" / "leak.txt");
    ASSERT_EQ(::mkfifo((outside() / "deck" / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(w.addFile(outside() / "deck"), "deck");
    EXPECT_TRUE(fs::is_symlink(w.filesURL() / "deck" / "leak.txt"));
    // symlink_status looks at the entry itself. Plain exists follows links, and would report a
    // link with a missing target as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(w.filesURL() / "deck" / "pipe")));

    // A link planted in "files" is no file of the workspace: not listed, not handed out,
    // replaced (not written through) by writeFile, removed (not its target) by deleteFile.
    fs::create_symlink(secret, w.filesURL() / "planted.txt");
    EXPECT_EQ(names(), (std::vector<std::string>{"deck", "shortcut.txt"}));
    EXPECT_EQ(w.fileURL("planted.txt"), std::nullopt);
    w.writeFile("planted.txt", "mine");
    EXPECT_EQ(slurp(secret), "private");
    EXPECT_FALSE(fs::is_symlink(w.filesURL() / "planted.txt"));
    // By now this is the ordinary file written above; it makes room for a second link, so that
    // deleteFile meets one as well.
    fs::remove(w.filesURL() / "planted.txt");
    fs::create_symlink(secret, w.filesURL() / "planted.txt");
    w.deleteFile("planted.txt");
    EXPECT_FALSE(fs::exists(fs::symlink_status(w.filesURL() / "planted.txt")));
    EXPECT_EQ(slurp(secret), "private");
    // The link that came inside the folder goes with the folder; its target stays.
    w.deleteFile("deck");
    EXPECT_EQ(slurp(secret), "private");
}

TEST_F(Files, WritingLocatingDeletingAndListing) {
    fs::remove_all(w.filesURL());
    // A missing "files" folder lists as empty, and the first writeFile below makes it again.
    EXPECT_TRUE(w.files().empty());
    w.writeFile("b.txt", "bbb");
    w.writeFile("a.png", "a");
    w.writeFile("b.txt", "replaced");
    spit(w.filesURL() / ".hidden", "h");
    fs::create_directory(w.filesURL() / "C folder");
    // Folders are listed along with files, and the capital "C" sorts before the small "a".
    EXPECT_EQ(names(), (std::vector<std::string>{"C folder", "a.png", "b.txt"}));
    // 8 is the size in bytes of "replaced", so the entry follows the second write and not the
    // three bytes of the first.
    EXPECT_EQ(w.files()[2], (FileEntry{"b.txt", 8}));
    EXPECT_EQ(slurp(w.filesURL() / "b.txt"), "replaced");

    // A bad name is reported differently by each call: writing calls it invalid, locating finds
    // nothing, and deleting says there is no such file.
    for (const std::string& bad :
         {std::string(), std::string(".env"), std::string("../x"), std::string("a\\b"),
          std::string(121, 'n'), std::string("a\0b", 3)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failure([&] { w.writeFile(bad, "x"); }), WorkspaceError::invalidFileName(bad));
        EXPECT_EQ(w.fileURL(bad), std::nullopt);
        EXPECT_EQ(failure([&] { w.deleteFile(bad); }), WorkspaceError::fileNotFound(bad));
    }
    // These are the places where two of the bad names would land: "../x" climbs out of "files"
    // into the root, and "a\0b" would shrink to "a" if it were passed on as a C string.
    EXPECT_FALSE(fs::exists(w.root() / "x"));
    EXPECT_FALSE(fs::exists(w.filesURL() / "a"));

    EXPECT_EQ(w.fileURL("a.png"), w.filesURL() / "a.png");
    EXPECT_EQ(w.fileURL("C folder"), w.filesURL() / "C folder");
    EXPECT_EQ(w.fileURL("none.png"), std::nullopt);
    EXPECT_EQ(failure([&] { w.deleteFile("none.png"); }), WorkspaceError::fileNotFound("none.png"));
    spit(w.filesURL() / "C folder" / "inside", "i");
    // The folder still has a file in it, so deletion must take the contents too.
    w.deleteFile("C folder");
    w.deleteFile("a.png");
    EXPECT_EQ(names(), (std::vector<std::string>{"b.txt"}));
}

TEST_F(Files, FilesShownByCues) {
    for (const char* name : {"notes", "notes-2", "chart.png", "unused.pdf"}) {
        w.writeFile(name, "x");
    }
    const auto date = *platform::parseInternetDateTime("2026-03-01T09:30:00Z");
    auto card = [&](const std::string& id, const std::string& body) {
        w.writeCue(CueRecord(id, id, "s", 0, 0, true, std::nullopt, std::nullopt, date, date),
                   "<h1 style=\"font-size:32px\">" + body + "</h1>", std::nullopt);
    };
    card("one", "<img src=\"files/notes-2\">");
    card("two", "<img src=\"files/chart.png\"> FILES/unused.pdf");
    // The card mentions "files/notes-2" alone, yet "notes" is reported as well, because
    // "files/notes" is the beginning of that text. The result can thus hold a file that is not
    // really shown.
    EXPECT_EQ(w.filesShown({"one"}), (std::set<std::string>{"notes", "notes-2"}));
    // Unknown and malformed ids are passed over without an error. "FILES/unused.pdf" does not
    // count, since the match is case-sensitive.
    EXPECT_EQ(w.filesShown({"two", "ghost", "../one", "one"}),
              (std::set<std::string>{"chart.png", "notes", "notes-2"}));
    EXPECT_TRUE(w.filesShown({"ghost"}).empty());
    fs::remove_all(w.filesURL());
    // The card still mentions the files, but names that are no longer in "files" are not reported.
    EXPECT_TRUE(w.filesShown({"one"}).empty());
}

TEST_F(Files, AdditionsAtOnceNeverOverwriteEachOther) {
    constexpr int threads = 8;
    // Sized before the threads start, so each one writes its own slot without a lock and the
    // vector never moves its elements.
    std::vector<std::string> stored(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Every source is called "report.pdf" in a folder of its own, so all the threads
            // compete for the same stored names.
            stored[t] = w.addFile(
                source("copy" + std::to_string(t) + "/report.pdf", "from " + std::to_string(t)));
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    std::set<std::string> contents;
    for (int t = 0; t < threads; ++t) {
        contents.insert(slurp(w.filesURL() / stored[t]));
        EXPECT_EQ(slurp(w.filesURL() / stored[t]), "from " + std::to_string(t));
    }
    // Had two additions ended up under one name, one text would be lost and the set would hold
    // fewer than 8.
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(threads));
    EXPECT_EQ(w.files().size(), static_cast<std::size_t>(threads));
}

// Every file below `folder` with its bytes (links as "-> target"), to show it untouched.
std::map<std::string, std::string> treeOf(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // The link test comes first because is_regular_file follows links and would put the
        // target's bytes here. The iterator does not enter linked folders by default, so nothing
        // beyond them is recorded.
        out[name] = entry.is_symlink()        ? "-> " + fs::read_symlink(entry.path()).string()
                    : entry.is_regular_file() ? slurp(entry.path())
                                              : "<folder>";
    }
    return out;
}

TEST_F(Files, ALinkedCueFolderIsNoCueAndTakesNoWrite) {
    const auto date = *platform::parseInternetDateTime("2026-03-01T09:30:00Z");
    const CueRecord evil("evil", "Evil", "s", 0, 0, true, std::nullopt, std::nullopt, date, date);
    fs::create_directories(outside() / "cue");
    // The folder outside holds both documents of a cue, so the link is what sets it apart from an
    // ordinary one.
    spit(outside() / "cue" / "cue.json", Workspace::encodeRecord(evil));
    spit(outside() / "cue" / "cue.html", "<h1 style=\"font-size:32px\">outside</h1>");
    fs::create_directory_symlink(outside() / "cue", w.cueFolderURL("evil"));
    const auto before = treeOf(outside());

    EXPECT_EQ(w.cue("evil"), std::nullopt);
    EXPECT_EQ(w.cueHTML("evil"), std::nullopt);
    EXPECT_TRUE(w.cues().empty());
    EXPECT_THROW(w.writeCue(evil, "<h1 style=\"font-size:32px\">inside</h1>", std::nullopt),
                 fs::filesystem_error);
    EXPECT_EQ(failure([&] { w.deleteCue("evil"); }), WorkspaceError::cueNotFound("evil"));
    EXPECT_THROW(w.writeCueData("evil", JSONValue::Object{}), WorkspaceError);
    EXPECT_TRUE(w.versions("evil").empty());
    EXPECT_EQ(treeOf(outside()), before);
    // "cue.json" is itself an ordinary file; the answer is true because a folder on the way to it
    // from the root is a link.
    EXPECT_TRUE(Workspace::isLink(w.root(), w.cueFolderURL("evil") / "cue.json"));
}

TEST_F(Files, ALinkedFilesFolderListsNothingAndTakesNoFile) {
    source("files/logo.png", "outside picture");
    fs::remove_all(w.filesURL());
    fs::create_directory_symlink(outside() / "files", w.filesURL());
    // Made before the record below is taken, so it belongs to both sides of the final comparison.
    const fs::path picked = source("picked.png", "picked");
    const auto before = treeOf(outside());

    EXPECT_TRUE(w.files().empty());
    EXPECT_EQ(w.fileURL("logo.png"), std::nullopt);
    EXPECT_EQ(Workspace::readDocument(w.root(), w.filesURL() / "logo.png"), std::nullopt);
    EXPECT_THROW(w.writeFile("logo.png", "inside"), fs::filesystem_error);
    EXPECT_THROW(w.addFile(picked), fs::filesystem_error);
    EXPECT_EQ(failure([&] { w.deleteFile("logo.png"); }), WorkspaceError::fileNotFound("logo.png"));
    // Taking a snapshot does not throw here; it records that there was no such file.
    EXPECT_FALSE(w.snapshotFile("logo.png").existed);
    EXPECT_EQ(treeOf(outside()), before);
}

TEST_F(Files, ALinkInTheMiddleOfAPathIsNeverGoneThrough) {
    source("album/photo.png", "outside picture");
    fs::create_directories(w.filesURL() / "trip");
    fs::create_directory_symlink(outside() / "album", w.filesURL() / "trip" / "album");
    // "trip" is a real folder, "album" a link and "photo.png" a real file, so checking the first
    // or last component alone would miss the link.
    const fs::path through = w.filesURL() / "trip" / "album" / "photo.png";
    const auto before = treeOf(outside());

    EXPECT_EQ(Workspace::readDocument(w.root(), through), std::nullopt);
    EXPECT_EQ(Workspace::readText(w.root(), through), std::nullopt);
    EXPECT_TRUE(Workspace::folderNames(w.root(), through.parent_path()).empty());
    EXPECT_EQ(Workspace::entryStatus(w.root(), through), std::nullopt);
    EXPECT_TRUE(Workspace::isLink(w.root(), through));
    EXPECT_THROW(Workspace::writeDocument(w.root(), through, "inside"), fs::filesystem_error);
    EXPECT_THROW(Workspace::createFolder(w.root(), through.parent_path() / "new"),
                 fs::filesystem_error);
    // A copy is refused with the link on the source's path here, and on the destination's path in
    // the next check.
    EXPECT_THROW(Workspace::copyItem(w.root(), through, w.filesURL() / "copy.png"),
                 fs::filesystem_error);
    EXPECT_THROW(
        Workspace::copyItem(w.root(), source("in.png", "x"), through.parent_path() / "in.png"),
        fs::filesystem_error);
    EXPECT_FALSE(fs::exists(w.filesURL() / "copy.png"));
    // The snapshot of the folder holding the link keeps the link as a link.
    const UndoToken token = w.snapshotFile("trip");
    EXPECT_TRUE(fs::is_symlink(w.historyURL() / token.id / "file" / "album"));
    // This source was created after the record of "outside" was taken, so it must go before the
    // two are compared.
    fs::remove(outside() / "in.png");
    EXPECT_EQ(treeOf(outside()), before);

    // The same document is read, written and listed where no link is on its way.
    fs::create_directories(w.filesURL() / "trip" / "real");
    Workspace::writeDocument(w.root(), w.filesURL() / "trip" / "real" / "a.txt", "inside");
    EXPECT_EQ(Workspace::readText(w.root(), w.filesURL() / "trip" / "real" / "a.txt"), "inside");
    EXPECT_EQ(Workspace::folderNames(w.root(), w.filesURL() / "trip" / "real"),
              std::vector<std::string>{"a.txt"});
}

}  // namespace
}  // namespace dorediz::agent
