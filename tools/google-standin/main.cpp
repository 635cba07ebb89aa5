// google-standin [--ca FILE] [--token TOKEN]...: runs the stand-in until interrupted, with one
// Google Doc, one PDF, one text file, two Slides decks and their spreadsheets (the second deck,
// "Q3 Review", has 12 slides with real pictures and 2 linked charts), and writes its test
// authority to FILE (default "google-standin-ca.pem") for `curl --cacert`. Its primary
// calendar holds three events of the coming days: a Meet call, a daily stand-up series and an
// all-day event; each --event "TITLE@MINUTES" adds a 30-minute Meet call starting that many
// minutes from now. Every --token given is accepted. Its API origin listens on --port PORT (default
// any free one), and with --authority FILE (test-authority's --server file) it serves under
// that authority instead of one of its own.
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/google-standin/CalendarStandin.h"
#include "tools/google-standin/GoogleStandin.h"
#include "tools/google-standin/SlidesSheetsStandin.h"
#include "platform/system/CommandLine.h"
#include "tools/standin-support/ServeOptions.h"
#include "tools/standin-support/ServingThread.h"

namespace {
// Written by the signal handlers and read by the loop that ends main; sig_atomic_t is the type a
// handler may set.
volatile std::sig_atomic_t stop = 0;

// Appends the most significant byte first, the order PNG uses: 160 becomes 00 00 00 A0.
void putBE32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((v >> shift) & 0xFF);
    }
}

// The length counts `body` alone, while the CRC covers the type and the body. An empty body is
// valid: IEND gets length 0 and a CRC over its four letters.
void chunk(std::string& out, const std::string& type, const std::string& body) {
    putBE32(out, static_cast<std::uint32_t>(body.size()));
    const std::string typed = type + body;
    out += typed;
    putBE32(out, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                    static_cast<uInt>(typed.size()))));
}

// A whole RGB PNG of one colour, as a slide's picture.
std::string solidPNG(std::uint32_t width, std::uint32_t height, unsigned char r, unsigned char g,
                     unsigned char b) {
    std::string rows;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Every PNG row opens with a filter byte, 0 for unfiltered. A picture 160 wide and 90 high
        // thus has rows of 1 + 3 * 160 = 481 bytes, 43290 in all before packing.
        rows += '\0';
        for (std::uint32_t x = 0; x < width; ++x) {
            rows += static_cast<char>(r);
            rows += static_cast<char>(g);
            rows += static_cast<char>(b);
        }
    }
    // compressBound gives the worst case for the buffer; compress then lowers `size` to what it
    // wrote, and the resize below cuts off the unused tail.
    uLongf size = ::compressBound(static_cast<uLong>(rows.size()));
    std::string packed(size, '\0');
    ::compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
               static_cast<uLong>(rows.size()));
    packed.resize(size);
    std::string header;
    putBE32(header, width);
    putBE32(header, height);
    // Eight bits a sample, colour type 2 (RGB), then the standard compression and filter methods
    // and no interlacing. The explicit 5 is needed because the literal holds zero bytes and would
    // otherwise end after two.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return png;
}
}  // namespace

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "google-standin", "usage: google-standin [--ca FILE] [--token TOKEN]... [--event TITLE@MINUTES]... [--port PORT]\n"
        "                      [--authority FILE]\n");
    // Comes before the parity check, which turns down any option standing alone (argc 2).
    commandLine.answerStandardOptions(argc, argv);
    // Every option takes one value, so with the program's name a complete command line has an odd
    // argc: `--ca FILE` gives 3.
    if (argc % 2 == 0) {
        return commandLine.wrong();  // an option without its value
    }
    std::string caFile = "google-standin-ca.pem";
    std::vector<std::string> tokens;
    std::vector<std::pair<std::string, int>> events;
    int port = 0;
    std::string authorityFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--ca") {
            caFile = argv[i + 1];
        } else if (flag == "--port") {
            const std::optional<int> value = dorediz::tools::portOption(argv[i + 1]);
            if (!value) {
                return commandLine.wrong();
            }
            port = *value;
        } else if (flag == "--authority") {
            authorityFile = argv[i + 1];
        } else if (flag == "--token") {
            tokens.push_back(argv[i + 1]);
        } else if (flag == "--event") {
            const std::string value = argv[i + 1];
            // The last '@' splits the value, so a title may hold one itself: "a@b@-5" is "a@b",
            // five minutes ago. An empty title or number is refused, and at most six characters
            // may follow the '@', which keeps the number within an int.
            const std::size_t at = value.rfind('@');
            if (at == std::string::npos || at == 0 || at + 1 == value.size() ||
                value.find_first_not_of("-0123456789", at + 1) != std::string::npos || value.size() - at > 7) {
                return commandLine.wrong();
            }
            events.emplace_back(value.substr(0, at), std::stoi(value.substr(at + 1)));
        } else {
            return commandLine.wrong();
        }
    }
    // A client that comes while it is being set up waits for it (its started-at-once app).
    dorediz::tools::ServingThread::holdConnections();
    std::unique_ptr<dorediz::tools::GoogleStandin> serving;
    try {
        serving = std::make_unique<dorediz::tools::GoogleStandin>(
            port, authorityFile.empty() ? std::string() : dorediz::tools::authorityFrom(authorityFile));
    } catch (const std::exception& e) {
        std::cerr << "google-standin: " << e.what() << "\n";
        return 1;
    }
    dorediz::tools::GoogleStandin& standin = *serving;
    // The list must not stay empty: its first token is also the one printed at the end.
    if (tokens.empty()) {
        tokens.push_back("standin-token");
    }
    for (const std::string& token : tokens) {
        standin.addToken(token);
    }
    dorediz::tools::StandinFile doc;
    doc.id = "1DocumentIdentifier0000";
    doc.name = "Notes";
    doc.mimeType = "application/vnd.google-apps.document";
    doc.exports["text/markdown"] = "# Notes\n\nHello from the stand-in.\n";
    standin.addFile(doc);
    dorediz::tools::StandinFile pdf;
    pdf.id = "1PdfIdentifier000000000";
    pdf.name = "Report.pdf";
    pdf.mimeType = "application/pdf";
    // A PDF carries its own bytes, where the Doc above has an export for a MIME type instead.
    pdf.content = "%PDF-1.4\n%%EOF\n";
    standin.addFile(pdf);
    dorediz::tools::CalendarStandin calendar;
    {
        using namespace std::chrono;
        // Whole hours in UTC: at 14:37 `hour` is 14:00 and the Meet call runs from 16:00 to 16:45,
        // so it starts between one and two hours from now.
        const auto hour = floor<hours>(system_clock::now());
        dorediz::tools::StandinEvent meet;
        meet.id = "standinmeet01";
        meet.summary = "Design review";
        meet.start = hour + hours(2);
        meet.end = meet.start + minutes(45);
        meet.hangoutLink = "https://meet.google.com/abc-defg-hij";
        meet.attendees = nlohmann::json::array(
            {{{"email", "me@example.com"}, {"self", true}, {"responseStatus", "accepted"}},
             {{"displayName", "Ana Lima"}, {"email", "ana@example.com"}}});
        calendar.add(meet);
        dorediz::tools::StandinEvent standup = meet;
        standup.id = "standinstandup";
        standup.summary = "Stand-up";
        // The copy brought the Meet link along. Clearing it leaves the link in the description,
        // with its '&' escaped as in HTML, as the one way to join; the attendees stay.
        standup.hangoutLink.reset();
        standup.description = "Join: https://zoom.us/j/123456789?pwd=abc&amp;uname=x";
        standup.start = hour + hours(20);
        standup.end = standup.start + minutes(15);
        standup.repeatDaily = 5;
        calendar.add(standup);
        dorediz::tools::StandinEvent holiday;
        holiday.id = "standinholiday";
        holiday.summary = "Holiday";
        holiday.allDay = true;
        // Midnight UTC two days on. The end of an all-day event is exclusive, so one day later
        // makes a single day: on the 10th it covers the 12th and ends at the 13th.
        holiday.start = floor<days>(system_clock::now()) + days(2);
        holiday.end = holiday.start + days(1);
        calendar.add(holiday);
        for (std::size_t i = 0; i < events.size(); ++i) {
            dorediz::tools::StandinEvent event = meet;
            // The index keeps ids apart even when two --event options are identical. Link and
            // attendees come from `meet`; title and times are replaced below.
            event.id = "standinevent" + std::to_string(i);
            event.summary = events[i].first;
            event.start = floor<seconds>(system_clock::now()) + minutes(events[i].second);
            event.end = event.start + minutes(30);
            calendar.add(event);
        }
    }
    standin.route(calendar.route());
    // A two-slide deck whose second slide links a chart of a one-sheet spreadsheet.
    dorediz::tools::SlidesSheetsStandin slidesSheets(standin);
    slidesSheets.addPresentation(
        "1DeckIdentifier00000000",
        R"({"title": "Review", "slides": [{"objectId": "p1"}, {"objectId": "p2", "pageElements": [)"
        R"({"sheetsChart": {"spreadsheetId": "1SheetIdentifier0000000", "chartId": 1}}]}]})");
    for (const char* page : {"p1", "p2"}) {
        // Ten bytes a page: the PNG signature and the page's id, so the two answers can be told
        // apart.
        slidesSheets.addThumbnail("1DeckIdentifier00000000", page,
                                  std::string("\x89PNG\r\n\x1a\n", 8) + page);
    }
    slidesSheets.addSpreadsheet(
        "1SheetIdentifier0000000",
        R"({"properties": {"title": "Sales"}, "sheets": [{"properties": {"sheetId": 0, "title": )"
        R"("Data", "index": 0, "gridProperties": {"rowCount": 100, "columnCount": 5}}, "charts": )"
        R"([{"chartId": 1, "spec": {"title": "Sales", "pieChart": {"domain": {"sourceRange": )"
        R"({"sources": [{"sheetId": 0, "endRowIndex": 3, "endColumnIndex": 2}]}}}}}]}]})");
    // Three rows by two columns, just what the chart's source range covers, since its end indexes
    // 3 and 2 are exclusive. The sheet is found by title, so "Data" must match the resource above.
    slidesSheets.setValues("1SheetIdentifier0000000", "Data",
                           R"([["Region", "Sales"], ["North", 40], ["South", 60]])");
    // "Q3 Review": 12 slides, charts 1 and 2 of "Q3 Numbers" linked on slides 4 and 9.
    const std::string q3 = "1QuarterThreeReview000000";
    const std::string numbers = "1QuarterThreeNumbers00000";
    std::string q3JSON = R"({"title": "Q3 Review", "slides": [)";
    for (int n = 1; n <= 12; ++n) {
        const std::string page = "q" + std::to_string(n);
        // 0 stands for no chart and leaves the slide's pageElements empty.
        const int chart = n == 4 ? 1 : n == 9 ? 2 : 0;
        q3JSON += std::string(n > 1 ? "," : "") + R"({"objectId": ")" + page + R"(", "pageElements": [)" +
                  (chart ? R"({"objectId": "c)" + std::to_string(chart) + R"(", "sheetsChart": {"spreadsheetId": ")" +
                               numbers + R"(", "chartId": )" + std::to_string(chart) + "}}"
                         : std::string()) +
                  "]}";
        // A shade of red for each slide, from 20 to 240. A thirteenth slide would give 260, which
        // wraps to 4 in an unsigned char.
        slidesSheets.addThumbnail(q3, page, solidPNG(160, 90, static_cast<unsigned char>(20 * n), 90, 160));
    }
    // The added "]}" closes the slides array and the object opened before the loop.
    slidesSheets.addPresentation(q3, q3JSON + "]}");
    dorediz::tools::StandinFile q3File;
    // The Drive file and the presentation share one id, so a client can go from one to the other.
    q3File.id = q3;
    q3File.name = "Q3 Review";
    q3File.mimeType = "application/vnd.google-apps.presentation";
    // Opens with the four bytes that start a ZIP archive, as a PPTX does, followed by plain text.
    q3File.exports["application/vnd.openxmlformats-officedocument.presentationml.presentation"] =
        std::string("PK\x03\x04", 4) + "the Q3 Review deck";
    standin.addFile(q3File);
    std::string charts;
    // These ids must match the chartId values linked on slides 4 and 9. Both charts draw on the
    // same cells, and differ in id and title.
    for (int chart = 1; chart <= 2; ++chart) {
        charts += std::string(chart > 1 ? "," : "") + R"({"chartId": )" + std::to_string(chart) +
                  R"(, "spec": {"title": "Chart )" + std::to_string(chart) +
                  R"(", "pieChart": {"domain": {"sourceRange": {"sources": [{"sheetId": 0, "endRowIndex": 3, )"
                  R"("endColumnIndex": 2}]}}}}})";
    }
    slidesSheets.addSpreadsheet(
        numbers, R"({"properties": {"title": "Q3 Numbers"}, "sheets": [{"properties": {"sheetId": 0, "title": )"
                 R"("Data", "index": 0, "gridProperties": {"rowCount": 100, "columnCount": 5}}, "charts": [)" +
                     charts + "]}]}");
    slidesSheets.setValues(numbers, "Data", R"([["Region", "Sales"], ["North", 40], ["South", 60]])");
    {
        // The inner block closes the file, so the certificate is written out before the lines
        // below tell a reader where it is.
        std::ofstream out(caFile);
        out << standin.caPEM();
    }
    // Must follow all the setup above, or a waiting client could ask for a file or route that is
    // not there yet.
    dorediz::tools::ServingThread::acceptAll();
    // std::endl flushes, so a process reading these lines through a pipe gets them at once.
    std::cout << "api " << standin.apiOrigin() << "\ncontent " << standin.contentOrigin()
              << "\ntoken " << tokens.front() << "\nca " << caFile << std::endl;
    std::signal(SIGINT, [](int) { stop = 1; });
    std::signal(SIGTERM, [](int) { stop = 1; });
    while (!stop) {
        // Sleeps until a signal has been handled, after which the loop looks at `stop` again.
        pause();
    }
    return 0;
}
