// Figures for the presentation readers: a 150-slide LibreOffice deck opened and listed, every
// slide parsed, and hostile inputs (a zip bomb, 300-deep XML, a 16 MiB slide, and whole decks
// shaped to make a reader slow or greedy, through both readings; a 200 MB file). Each case
// reports the process's peak RSS during the case ("peak_MB") and above its start ("grew_MB").
// The slide list naming one slide 150,000 times also goes through the pptx-extract program,
// its whole printed reading included (goal 1 s).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>

#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/OOXMLPackage.h"
#include "DoredizAgent/tests/HostileDecks.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/ZipBuilder.h"

namespace {

using dorediz::agent::OOXMLPackage;
using dorediz::agent::ZipArchive;
using dorediz::agent::testing::ZipBuilder;
namespace OOXML = dorediz::agent::OOXML;
namespace ns = OOXML::ns;

// Each package in the timed loops gets this budget anew, 64 × 1024 × 1024 bytes.
// BM_ParseEverySlide150 reads what is left of it to tell how much XML was parsed.
constexpr std::int64_t budget64MiB = 67108864;

// Finds the line of /proc/self/status that starts with field and turns its kB figure into MB:
// "VmRSS:   20480 kB" gives 20.0. The field is passed with its colon, so that a longer name with
// the same beginning does not match.
double statusMB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            // stod skips the blanks after the colon and stops at the unit, so the rest of the line
            // needs no trimming.
            return std::stod(line.substr(std::string(field).size())) / 1024.0;
        }
    }
    // A missing field, or a system without this file, reads as 0 rather than as an error, so the
    // memory counters then show 0 too.
    return 0;
}

// Resets the kernel's high-water mark so the case measures only itself.
class PeakRss {
  public:
    // Construct it after the input is built and just before the loop: what the process holds by
    // then belongs to the start figure and stays out of grew_MB.
    PeakRss() {
        // The temporary stream is closed at the end of this statement, so the reset has reached
        // the kernel before the starting figure is read.
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = statusMB("VmRSS:");
    }
    // Call it after the loop. The peak covers the time since construction, so memory that an
    // iteration has already freed still counts.
    void report(benchmark::State& state) const {
        const double peak = statusMB("VmHWM:");
        state.counters["peak_MB"] = peak;
        state.counters["grew_MB"] = peak - start_;
    }

  private:
    double start_;
};

// Written by LibreOffice on the first call and then kept for the whole process, so the four
// 150-slide cases read the same bytes and only the first one to run pays for the making. If the
// making throws, the static stays unset and the next caller tries again.
const std::string& deck150() {
    // Declared before the bytes because their initialiser writes the deck into this folder. Being
    // static, it is used in the lambda without a capture.
    static dorediz::agent::testing::TempFolder folder;
    static const std::string bytes = [] {
        const auto path = folder.path() / "deck150.pptx";
        nlohmann::json slides = nlohmann::json::array();
        for (int i = 1; i <= 150; ++i) {
            nlohmann::json slide = {{"title", "Slide " + std::to_string(i) + ": quarterly review"},
                                    {"body",
                                     {"Revenue grew in every region", "Hiring stays on plan",
                                      "Customer churn fell to 2.1%", "Next: the partner programme",
                                      "Questions and answers"}},
                                    {"notes", "Speaker notes for slide " + std::to_string(i)}};
            // Slides 10, 20, … 150 carry a picture, 15 in all. The colour follows the slide
            // number, (10, 245, 90) on slide 10 and (150, 105, 90) on slide 150, so no two
            // pictures are alike and both changing channels stay within 0 to 255.
            if (i % 10 == 0) {
                slide["picture"] = {{"width", 640}, {"height", 480}, {"rgb", {i, 255 - i, 90}}};
            }
            // Ten slides get a table: 15, 30, … 150. Those divisible by 30 have a picture as well.
            if (i % 15 == 0) {
                slide["table"] = {{"Region", "Q1", "Q2", "Q3"},
                                  {"North", "1", "2", "3"},
                                  {"South", "4", "5", "6"}};
            }
            // Six slides are hidden: 25, 50, … 150.
            if (i % 25 == 0) {
                slide["hidden"] = true;
            }
            slides.push_back(slide);
        }
        const nlohmann::json description = {
            {"decks", {{{"path", path.string()}, {"masters", 2}, {"slides", slides}}}}};
        const std::string error =
            dorediz::agent::testing::writeDecksWithLibreOffice(description, folder.path());
        // An empty text means success. Throwing here keeps the cases from measuring a deck that
        // was not written.
        if (!error.empty()) {
            throw std::runtime_error(error);
        }
        return dorediz::agent::testing::readFile(path);
    }();
    return bytes;
}

// Slides are a vector because their order and repeats matter; the other parts are sets because
// many slides share them and each is to be counted once.
struct Listing {
    std::vector<std::string> slides;
    std::set<std::string> layouts, masters, notes, media;
};

// Follows the relationships down from the package root: the office document, its slide list, each
// slide, and from there the layout, master, notes and pictures. Only the presentation part is
// asked for as XML here; the slides themselves are reached through their relationships alone.
Listing list(OOXMLPackage& package) {
    Listing out;
    const auto office = package.rels("").first("officeDocument").value_or("");
    const auto presentation = package.xml(office);
    // Without a readable presentation part, or without a slide list below, the listing is empty,
    // and the caller sees that as zero counters.
    if (!presentation) {
        return out;
    }
    const auto rels = package.rels(office);
    const OOXML::Element* ids = presentation->child({ns::presentation, "sldIdLst"});
    if (!ids) {
        return out;
    }
    // The list gives the order of the slides, which the numbers in their part names need not
    // follow. The id elements belong to the presentation tree, which stays held until the function
    // returns.
    for (const OOXML::Element* id : ids->children({ns::presentation, "sldId"})) {
        const auto target = rels.target(id->attribute(ns::relationships, "id").value_or(""));
        // An entry whose relationship is missing is passed over, so the slide count can be lower
        // than the number of entries in the list.
        if (!target) {
            continue;
        }
        out.slides.push_back(*target);
        const auto slideRels = package.rels(*target);
        for (const auto& entry : slideRels.entries) {
            if (entry.kind == "slideLayout") {
                // The layout's own relationships are read only when the layout is new to the set.
                // If 150 slides shared one layout, its master would be looked up once, not 150
                // times.
                if (out.layouts.insert(entry.target).second) {
                    out.masters.insert(
                        package.rels(entry.target).first("slideMaster").value_or(""));
                }
            } else if (entry.kind == "notesSlide") {
                out.notes.insert(entry.target);
            } else if (entry.kind == "image") {
                out.media.insert(entry.target);
            }
        }
    }
    return out;
}

// Each iteration opens a new package, so nothing one package has read can serve the next. The
// listing lives outside the loop because the counters are taken from the last one.
void BM_OpenAndList150Slides(benchmark::State& state) {
    const std::string& bytes = deck150();
    PeakRss rss;
    Listing listing;
    for (auto _ : state) {
        OOXMLPackage package(ZipArchive(bytes), budget64MiB);
        listing = list(package);
        benchmark::DoNotOptimize(listing);
    }
    rss.report(state);
    state.counters["slides"] = static_cast<double>(listing.slides.size());
    state.counters["layouts"] = static_cast<double>(listing.layouts.size());
    state.counters["masters"] = static_cast<double>(listing.masters.size());
    state.counters["notes"] = static_cast<double>(listing.notes.size());
    state.counters["media"] = static_cast<double>(listing.media.size());
    state.counters["deck_MB"] = static_cast<double>(bytes.size()) / (1 << 20);
}
BENCHMARK(BM_OpenAndList150Slides)->Unit(benchmark::kMillisecond);

void BM_ParseEverySlide150(benchmark::State& state) {
    const std::string& bytes = deck150();
    PeakRss rss;
    std::int64_t xmlBytes = 0;
    for (auto _ : state) {
        OOXMLPackage package(ZipArchive(bytes), budget64MiB);
        const Listing listing = list(package);
        // Holding all the trees until the iteration ends makes the peak that of a whole deck in
        // memory, not of one slide at a time.
        std::vector<std::shared_ptr<const OOXML::Element>> trees;
        for (const std::string& slide : listing.slides) {
            trees.push_back(package.xml(slide));
        }
        // Taken after the last slide: the whole budget less the remainder. It includes what list
        // spent on the presentation part, since both work on the same package.
        xmlBytes = budget64MiB - package.remainingBudget();
        benchmark::DoNotOptimize(trees);
    }
    rss.report(state);
    state.counters["xml_MB"] = static_cast<double>(xmlBytes) / (1 << 20);
}
BENCHMARK(BM_ParseEverySlide150)->Unit(benchmark::kMillisecond);

// The plain and the geometric reading of the whole deck, as the agent's tools ask for them.
void BM_DeckText150(benchmark::State& state) {
    const std::string& bytes = deck150();
    PeakRss rss;
    std::size_t markdown = 0;
    for (auto _ : state) {
        const auto deck = dorediz::agent::DeckText::read(bytes);
        markdown = deck.markdown().size();
        benchmark::DoNotOptimize(markdown);
    }
    rss.report(state);
    state.counters["markdown_kB"] = static_cast<double>(markdown) / 1024;
}
BENCHMARK(BM_DeckText150)->Unit(benchmark::kMillisecond);

// The geometric reading of the same deck, to be set beside BM_DeckText150. The count starts from
// zero in each iteration, so the counter tells the elements of one reading, not their sum over the
// run.
void BM_DeckExtract150(benchmark::State& state) {
    const std::string& bytes = deck150();
    PeakRss rss;
    std::size_t elements = 0;
    for (auto _ : state) {
        const auto deck = dorediz::agent::DeckExtract::read(bytes);
        elements = 0;
        for (const auto& slide : deck.slides) {
            elements += slide.elements.size();
        }
        benchmark::DoNotOptimize(elements);
    }
    rss.report(state);
    state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_DeckExtract150)->Unit(benchmark::kMillisecond);

// 20,000 slides that all point at one deflated kernel of 16 MiB of XML.
void BM_ZipBombOfSlides(benchmark::State& state) {
    // The tags take 7 bytes, 3 for the opening and 4 for the closing one, so with the blanks the
    // part is exactly maxPartBytes long: the largest that still fits the limit.
    const std::string kernel = "<a>" + std::string(ZipArchive::maxPartBytes - 7, ' ') + "</a>";
    ZipBuilder b;
    // The part is deflated once here, and the 19,999 further names refer to this first entry by
    // its index 0. That keeps the archive small however much the names declare together.
    b.add("ppt/slides/slide1.xml", kernel).stored = ZipBuilder::deflate(kernel, 9);
    for (int i = 2; i <= 20000; ++i) {
        b.add("ppt/slides/slide" + std::to_string(i) + ".xml", "").sameAs = 0;
    }
    const std::string bytes = b.build();
    PeakRss rss;
    int parsed = 0;
    for (auto _ : state) {
        OOXMLPackage package(ZipArchive(bytes), budget64MiB);
        // Set back in each iteration, so the counter tells how many parts one package let through
        // out of 20,000 names. The budget of 64 MiB is worth four parts of 16 MiB.
        parsed = 0;
        for (const std::string& name : package.zip().names()) {
            parsed += package.xml(name) != nullptr;
        }
    }
    rss.report(state);
    state.counters["archive_MB"] = static_cast<double>(bytes.size()) / (1 << 20);
    // 20,000 parts of 16 MiB are 312.5 GiB when unpacked, to be compared with archive_MB.
    state.counters["declared_GB"] = 20000.0 * 16 / 1024;
    state.counters["parsed"] = parsed;
}
BENCHMARK(BM_ZipBombOfSlides)->Unit(benchmark::kMillisecond);

// The 300 elements are opened and closed in balance, and each declares its own prefix, so the text
// is well formed and its depth is what the parser is put to. A ParseError is the outcome looked
// for; the refused counter shows 1 if it came and 0 if the text was parsed.
void BM_Xml300Deep(benchmark::State& state) {
    std::string xml;
    for (int i = 0; i < 300; ++i) {
        xml += "<p:grpSp xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">";
    }
    for (int i = 0; i < 300; ++i) {
        xml += "</p:grpSp>";
    }
    PeakRss rss;
    bool refused = false;
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(OOXML::parse(xml));
        } catch (const OOXML::ParseError&) {
            refused = true;
        }
    }
    rss.report(state);
    state.counters["refused"] = refused;
}
BENCHMARK(BM_Xml300Deep)->Unit(benchmark::kMicrosecond);

// The largest slide part the package accepts, full of text runs.
void BM_Xml16MiBSlide(benchmark::State& state) {
    const std::string head =
        "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:txBody>";
    const std::string run =
        "<a:p><a:r><a:rPr lang=\"en-US\" sz=\"1800\"/><a:t>Revenue grew</a:t></a:r></a:p>";
    const std::string tail = "</p:txBody></p:sld>";
    std::string xml = head;
    // The next run and the tail are counted before the run is added, so the finished text never
    // exceeds the limit and falls short of it by less than one run. A run is 76 bytes, which makes
    // about 220,000 of them in 16 MiB.
    while (xml.size() + run.size() + tail.size() <=
           static_cast<std::size_t>(ZipArchive::maxPartBytes)) {
        xml += run;
    }
    xml += tail;
    PeakRss rss;
    std::size_t elements = 0;
    for (auto _ : state) {
        const auto root = OOXML::parse(xml);
        // Walking the whole tree is part of the time measured, along with the parsing.
        elements = root->all().size();
    }
    rss.report(state);
    state.counters["xml_MB"] = static_cast<double>(xml.size()) / (1 << 20);
    state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_Xml16MiBSlide)->Unit(benchmark::kMillisecond);

// Hostile decks through both readers: each should take well under a second and a few
// hundred MB at most. Argument 0 is the plain reading, 1 the geometric one.
namespace hostile = dorediz::agent::testing::hostile;

// Shared by the hostile cases below. They must be registered with Arg(0) and Arg(1), because the
// argument read here chooses the reader. The deck comes ready made, so its building is neither in
// the time nor in the memory growth.
void readHostile(benchmark::State& state, const std::string& bytes) {
    PeakRss rss;
    std::size_t slides = 0;
    std::size_t unread = 0;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            const auto deck = dorediz::agent::DeckText::read(bytes);
            slides = deck.slides.size();
            // Slides that a reader gave up on are reported next to the total, so a fast figure can
            // be told from one that came from leaving slides out.
            unread = deck.unreadSlides().size();
        } else {
            const auto deck = dorediz::agent::DeckExtract::read(bytes);
            slides = deck.slides.size();
            unread = deck.unreadSlides().size();
        }
    }
    rss.report(state);
    state.counters["deck_kB"] = static_cast<double>(bytes.size()) / 1024;
    state.counters["slides"] = static_cast<double>(slides);
    state.counters["unread"] = static_cast<double>(unread);
}

void BM_Hostile1500kAttributes(benchmark::State& state) {
    // The library may call a case several times while it settles the number of iterations, and
    // once more for the other argument. The static builds the deck on the first call only; the
    // cases below do the same.
    static const std::string bytes = hostile::manyAttributes(1500000);
    readHostile(state, bytes);
}
BENCHMARK(BM_Hostile1500kAttributes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One fifteenth of the attributes of the case above, so that the two together show how the time
// grows with their number.
void BM_Hostile100kAttributes(benchmark::State& state) {
    static const std::string bytes = hostile::manyAttributes(100000);
    readHostile(state, bytes);
}
BENCHMARK(BM_Hostile100kAttributes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Hostile160kSlideRelationships(benchmark::State& state) {
    static const std::string bytes = hostile::manySlideRelationships(160000);
    readHostile(state, bytes);
}
BENCHMARK(BM_Hostile160kSlideRelationships)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Hostile150kRepeatedSlide(benchmark::State& state) {
    static const std::string bytes = hostile::repeatedSlide(150000);
    readHostile(state, bytes);
}
BENCHMARK(BM_Hostile150kRepeatedSlide)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The program on that deck, its output thrown away: wall time. (Its peak RSS cannot be told
// from here: a spawned child's high-water mark starts from this process's.)
void BM_PptxExtract150kRepeatedSlide(benchmark::State& state) {
    static dorediz::agent::testing::TempFolder folder;
    const auto deck = folder.path() / "repeated.pptx";
    // The stream is a temporary, so the file is complete and closed before the first program
    // starts.
    std::ofstream(deck, std::ios::binary) << hostile::repeatedSlide(150000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Both output streams go to /dev/null: the program still produces its whole reading, but
        // no pipe has to be drained and the benchmark's own output stays clear.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // argv takes pointers to writable characters, hence the two local strings. They must
        // outlive the spawn call, and the list must end in a null pointer.
        std::string program = DOREDIZ_PPTX_EXTRACT;
        std::string path = deck.string();
        char* argv[] = {program.data(), path.data(), nullptr};
        pid_t pid = 0;
        const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // The order matters. posix_spawn returns its error as a number, and only after a 0 is pid
        // a real child; waiting on the initial 0 would mean any child of the process group.
        // WEXITSTATUS has a meaning only once WIFEXITED holds, so a program ended by a signal
        // counts as failed too.
        if (failed != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("pptx-extract failed");
            return;
        }
        // The case uses manual time, so each iteration has to hand in its own seconds. They run
        // from before the spawn until the child has been waited for.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_PptxExtract150kRepeatedSlide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Hostile80kPictures(benchmark::State& state) {
    static const std::string bytes = hostile::manyPictures(80000);
    readHostile(state, bytes);
}
BENCHMARK(BM_Hostile80kPictures)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Hostile2000UnplacedPlaceholders(benchmark::State& state) {
    static const std::string bytes = hostile::unplacedPlaceholders(2000, 100000);
    readHostile(state, bytes);
}
BENCHMARK(BM_Hostile2000UnplacedPlaceholders)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Hostile4HeavyLayouts(benchmark::State& state) {
    static const std::string bytes = hostile::heavyLayouts(4, 4000000);
    readHostile(state, bytes);
}
BENCHMARK(BM_Hostile4HeavyLayouts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Hostile5HeavySlides(benchmark::State& state) {
    static const std::string bytes = hostile::heavySlides(5, 3300000);
    readHostile(state, bytes);
}
BENCHMARK(BM_Hostile5HeavySlides)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Nesting of 80 levels through the whole readers, where BM_Xml300Deep gives 300 levels to the
// parser alone.
void BM_HostileNested80Deep(benchmark::State& state) {
    static const std::string bytes = hostile::nestedShapes(80, 600000, 200000);
    readHostile(state, bytes);
}
BENCHMARK(BM_HostileNested80Deep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_HostilePunchedHole(benchmark::State& state) {
    static const std::string bytes = hostile::punchedHole();
    readHostile(state, bytes);
}
BENCHMARK(BM_HostilePunchedHole)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Reading a 200 MB file (sparse, so the disk holds nothing) that is no zip: one copy of its
// bytes, no more; and a file over the import limit refused before it is read.
void BM_ReadLargeFile(benchmark::State& state) {
    static dorediz::agent::testing::TempFolder folder;
    const auto path = folder.path() / (state.range(0) == 0 ? "200MB.bin" : "300MiB.bin");
    // resize_file needs a file that exists, so the lambda creates it first, and its stream is
    // closed before the size changes. The single x at the front means the file does not begin with
    // a zip signature; the rest is a hole that reads as zeros.
    std::filesystem::resize_file(
        [&] {
            std::ofstream(path).put('x');
            return path;
        }(),
        state.range(0) == 0 ? 200000000 : 314572800);
    PeakRss rss;
    std::string outcome;
    for (auto _ : state) {
        try {
            dorediz::agent::DeckText::read(path);
            outcome = "read";
        } catch (const std::exception& e) {
            // An exception is an expected result here. Its text becomes the label, so the report
            // shows why the file was turned away.
            outcome = e.what();
        }
    }
    rss.report(state);
    state.SetLabel(outcome);
}
BENCHMARK(BM_ReadLargeFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
