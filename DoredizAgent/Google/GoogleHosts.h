#pragma once

#include <QUrl>

#include <string>

namespace dorediz::agent {

// Where Google lives: the API origins the client sends to and the web hosts its links name.
// Settings with Google's published values; tests point them at a stand-in.
struct GoogleHosts {
    // API origins (scheme, host and port, no path).
    std::string drive = "https://www.googleapis.com";
    std::string calendar = "https://www.googleapis.com";
    std::string slides = "https://slides.googleapis.com";
    std::string sheets = "https://sheets.googleapis.com";
    // Host names of the editors' links and of Drive's file links.
    std::string docsWeb = "docs.google.com";
    std::string driveWeb = "drive.google.com";

    // True when `url` is https on one of these origins or web hosts: the only places an
    // access token is handed to when an answer names a link.
    bool isGoogle(const QUrl& url) const;

    // The process's settings; clients copy them when made. Safe from any thread.
    static GoogleHosts current();
    static void setCurrent(GoogleHosts hosts);
};

}  // namespace dorediz::agent
