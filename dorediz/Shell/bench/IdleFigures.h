#pragma once

// What `dorediz` costs with its window open and nothing moving: the share of one core taken by
// the app and by every process it started (its descendants, and any process carrying the
// bench's mark in its environment, which catches those handed to another parent).

#include <QProcessEnvironment>
#include <QString>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dorediz::shell::bench {

struct ProcessShare {
    int pid = 0;
    std::string program;
    double share = 0;  // of one core
};
struct IdleFigure {
    std::vector<ProcessShare> processes;  // the app first
    double total = 0;
    int ended = 0;  // processes that ended during the sample, their last part not counted
};

// The environment variable a started app carries so that its processes can be found.
inline constexpr const char* benchMark = "DOREDIZ_BENCH_MARK";

// `environment` with a fresh mark for one start; `mark` is set to its NAME=VALUE.
QProcessEnvironment markedEnvironment(QProcessEnvironment environment, std::string& mark);
// Over `seconds` of wall time; `mark` is the NAME=VALUE the app was started with.
IdleFigure idleOver(qint64 app, const std::string& mark, int seconds);
// "0.42 % of one core in all (dorediz 0.30 %, dorediz-overlay 0.12 %)".
std::string describe(const IdleFigure& figure);

// The memory of the app and every process it started, summed (unique and proportional set
// sizes), beside the app's own and each program's.
struct TreeMemory {
    double ussMB = 0;
    double pssMB = 0;
    double appUSSMB = 0;
    int processes = 0;
    std::map<std::string, std::pair<int, double>> programs;  // processes and their USS in MiB
};
TreeMemory treeMemory(qint64 app, const std::string& mark);
// "186 MiB USS (PSS 290 MiB) over 9 processes, the app 24 MiB; chromium 5 of 150 MiB, …".
std::string describe(const TreeMemory& memory);

// Home, and the Studio with the preview on and off, for a signed-in user past the tour, the
// app started on the local backend as scripts/run starts it (the stand-ins counted beside the
// app), after a settling pause on each that outlasts the cue renderers' idle spell (their
// browsers are closed by then); needs the throw-away keyring. False when a step failed.
bool printSignedInIdleFigures(const QString& bin, int seconds);

}  // namespace dorediz::shell::bench
