// google-standin [--ca FILE] [--token TOKEN]: runs the stand-in until interrupted, with one
// Google Doc, one PDF, one text file, a Slides deck and a spreadsheet, and writes its test
// authority to FILE (default "google-standin-ca.pem") for `curl --cacert`. Its primary
// calendar holds three events of the coming days: a Meet call, a daily stand-up series and an
// all-day event.
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/google-standin/CalendarStandin.h"
#include "tools/google-standin/GoogleStandin.h"
#include "tools/google-standin/SlidesSheetsStandin.h"
#include "platform/system/CommandLine.h"

namespace {
volatile std::sig_atomic_t stop = 0;
}

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "google-standin", "usage: google-standin [--ca FILE] [--token TOKEN]\n");
    commandLine.answerStandardOptions(argc, argv);
    if (argc % 2 == 0) {
        return commandLine.wrong();  // an option without its value
    }
    std::string caFile = "google-standin-ca.pem";
    std::string token = "standin-token";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--ca") {
            caFile = argv[i + 1];
        } else if (flag == "--token") {
            token = argv[i + 1];
        } else {
            return commandLine.wrong();
        }
    }
    dorediz::tools::GoogleStandin standin;
    standin.addToken(token);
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
    pdf.content = "%PDF-1.4\n%%EOF\n";
    standin.addFile(pdf);
    dorediz::tools::CalendarStandin calendar;
    {
        using namespace std::chrono;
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
        holiday.start = floor<days>(system_clock::now()) + days(2);
        holiday.end = holiday.start + days(1);
        calendar.add(holiday);
    }
    standin.route(calendar.route());
    // A two-slide deck whose second slide links a chart of a one-sheet spreadsheet.
    dorediz::tools::SlidesSheetsStandin slidesSheets(standin);
    slidesSheets.addPresentation(
        "1DeckIdentifier00000000",
        R"({"title": "Review", "slides": [{"objectId": "p1"}, {"objectId": "p2", "pageElements": [)"
        R"({"sheetsChart": {"spreadsheetId": "1SheetIdentifier0000000", "chartId": 1}}]}]})");
    for (const char* page : {"p1", "p2"}) {
        slidesSheets.addThumbnail("1DeckIdentifier00000000", page,
                                  std::string("\x89PNG\r\n\x1a\n", 8) + page);
    }
    slidesSheets.addSpreadsheet(
        "1SheetIdentifier0000000",
        R"({"properties": {"title": "Sales"}, "sheets": [{"properties": {"sheetId": 0, "title": )"
        R"("Data", "index": 0, "gridProperties": {"rowCount": 100, "columnCount": 5}}, "charts": )"
        R"([{"chartId": 1, "spec": {"title": "Sales", "pieChart": {"domain": {"sourceRange": )"
        R"({"sources": [{"sheetId": 0, "endRowIndex": 3, "endColumnIndex": 2}]}}}}}]}]})");
    slidesSheets.setValues("1SheetIdentifier0000000", "Data",
                           R"([["Region", "Sales"], ["North", 40], ["South", 60]])");
    {
        std::ofstream out(caFile);
        out << standin.caPEM();
    }
    std::cout << "api " << standin.apiOrigin() << "\ncontent " << standin.contentOrigin()
              << "\ntoken " << token << "\nca " << caFile << std::endl;
    std::signal(SIGINT, [](int) { stop = 1; });
    std::signal(SIGTERM, [](int) { stop = 1; });
    while (!stop) {
        pause();
    }
    return 0;
}
