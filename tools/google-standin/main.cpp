// google-standin [--ca FILE] [--token TOKEN]: runs the stand-in until interrupted, with one
// Google Doc, one PDF and one text file, and writes its test authority to FILE
// (default "google-standin-ca.pem") for `curl --cacert`.
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/google-standin/GoogleStandin.h"

namespace {
volatile std::sig_atomic_t stop = 0;
}

int main(int argc, char** argv) {
    std::string caFile = "google-standin-ca.pem";
    std::string token = "standin-token";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--ca") {
            caFile = argv[i + 1];
        } else if (flag == "--token") {
            token = argv[i + 1];
        } else {
            std::cerr << "usage: google-standin [--ca FILE] [--token TOKEN]\n";
            return 2;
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
