#include "dorediz/Shell/bench/BenchUser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "dorediz/Shell/bench/BenchProcesses.h"

namespace dorediz::shell::bench {

bool run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
         const QByteArray& input, int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(environment);
    // Merged so that the failure message below also carries what the helper wrote to standard
    // error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        std::printf("  could not start %s\n", qPrintable(program));
        return false;
    }
    if (!input.isEmpty()) {
        process.write(input);
    }
    // Gives the helper an end of input. One that reads its input to the end, as secret-tool does
    // for the secret, would otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::printf("  %s %s failed: %s\n", qPrintable(program), qPrintable(arguments.value(0)),
                    process.readAll().trimmed().left(400).constData());
        // Matters after a timeout, when the helper is still running; for one that has already
        // exited, stop() returns at once.
        stop(process);
        return false;
    }
    return true;
}

ReturningUser::~ReturningUser() { stop(standin_); }

bool ReturningUser::prepare(Options options) {
    const QString root = folder_.path();
    for (const char* name : {"run", "control", "config", "workspace-parent"}) {
        QDir(root).mkpath(name);
    }
    QFile::setPermissions(root + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("DOREDIZ_RUNTIME_FOLDER", root + "/run");
    environment_.insert("DOREDIZ_CONTROL_FOLDER", root + "/control");
    environment_.insert("DOREDIZ_CONFIG_FOLDER", root + "/config");
    environment_.insert("DOREDIZ_WORKSPACE", workspace());
    environment_.insert("DOREDIZ_SYNTHETIC_CAMERAS", "synthetic:pattern?size=1280x720&fps=30");
    if (options.localBackend) {
        environment_.insert("XDG_DATA_HOME", root + "/data");
        // The environment began as a copy of the bench's own, so a value set in the calling shell
        // would otherwise reach the app.
        environment_.remove("DOREDIZ_BACKEND");
        environment_.remove("DOREDIZ_EXTRA_CA");
    } else {
        environment_.insert("DOREDIZ_EXTRA_CA", root + "/ca.pem");
        environment_.insert("DOREDIZ_BACKEND", root + "/backend.json");
    }
    return signedInBefore(options.localBackend) && workspaceWithCards(options.deck) && tourDone(options.previewOn);
}

bool ReturningUser::signedInBefore(bool localBackend) {
    const QString root = folder_.path();
    standin_.setProcessEnvironment(environment_);
    standin_.setStandardErrorFile(QProcess::nullDevice());
    QStringList arguments = {"--ca", root + "/ca.pem", "--backend", root + "/backend.json",
                             "--calendar-token", "ya29.bench", "--drive-token", "ya29.bench-drive"};
    const QString state = root + "/data/dorediz/local-backend";
    if (localBackend) {
        // The session goes into the state folder the local backend's own stand-in reads.
        QDir().mkpath(state);
        QFile::setPermissions(state, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        arguments << "--http" << "--state" << state;
    }
    standin_.start(bin_ + "/signin-standin", arguments);
    if (awaitLine("backend ").isEmpty()) {
        std::printf("  the sign-in stand-in did not start\n");
        return false;
    }
    standin_.write("session bench-user\n");
    const QByteArray line = awaitLine("session bench-user ");
    // The reply has the form "session bench-user ID REFRESH": words 2 and 3 are the two tokens, so
    // fewer than four words means no session.
    const QList<QByteArray> words = line.trimmed().split(' ');
    if (words.size() < 4) {
        std::printf("  the sign-in stand-in issued no session\n");
        return false;
    }
    const QByteArray session = "{\"uid\":\"bench-user\",\"idToken\":\"" + words[2] + "\",\"refreshToken\":\"" +
                               words[3] + "\",\"expiresAt\":1000000000}";
    if (localBackend) {
        stop(standin_);
    }
    return run("secret-tool",
               {"store", "--label=session", "service", "com.revudizer.dorediz", "account", "FirebaseAuthSession"},
               environment_, session);
}

QByteArray ReturningUser::awaitLine(const QByteArray& prefix) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000 && standin_.state() != QProcess::NotRunning) {
        while (standin_.canReadLine()) {
            const QByteArray line = standin_.readLine();
            if (line.startsWith(prefix)) {
                return line;
            }
        }
        // Nothing here runs an event loop, so this wait is what moves new output into the buffer
        // canReadLine() looks at.
        standin_.waitForReadyRead(50);
    }
    return {};
}

bool ReturningUser::workspaceWithCards(bool deck) {
    const QString root = folder_.path();
    const QString tool = bin_ + "/dorediz-workspace";
    for (const auto& [name, colour] : {std::pair{"agenda", "#ff00ff"}, std::pair{"notes", "#ff8000"}}) {
        // Closed at the end of each pass, so the file is complete before the tool below reads it.
        QFile card(root + "/" + name + ".html");
        card.open(QIODevice::WriteOnly);
        card.write(QByteArray("<div class=\"card\" style=\"width:480px;height:320px;padding:0;border:none;"
                              "border-radius:0;box-shadow:none;backdrop-filter:none;background:") +
                   colour + "\"></div>");
    }
    // The chain stops at the first failure, and the workspace is prepared before any cue is
    // written to it. Both cards sit at 240,180; only "agenda" is made visible and put on camera.
    const bool cards =
        run(tool, {"prepare", workspace()}, environment_) &&
        run(tool, {"write-cue", workspace(), "agenda", root + "/agenda.html", "--name", "Agenda", "--x", "240", "--y",
                   "180", "--visible"},
            environment_) &&
        run(tool, {"set-on-camera", workspace(), "agenda", "on"}, environment_) &&
        run(tool, {"write-cue", workspace(), "notes", root + "/notes.html", "--name", "Notes", "--x", "240", "--y",
                   "180"},
            environment_);
    // Covers two results: false when a card step failed, true when the cards are done and no deck
    // was asked for.
    if (!cards || !deck) {
        return cards;
    }
    std::filesystem::path file;
    try {
        file = agent::testing::writeSampleDeck(root.toStdString(), "deck150.pptx", 150, 10);
    } catch (const std::exception& e) {
        std::printf("  the 150-slide deck could not be written: %s\n", e.what());
        return false;
    }
    // The import gets ten minutes in place of run()'s default two; the empty input is passed only
    // to reach that parameter. The slide is shown only once the import has succeeded.
    return run(bin_ + "/import-deck",
               {workspace(), QString::fromStdString(file.string()), "--id", "big", "--name", "All hands"},
               environment_, {}, 600000) &&
           run(tool, {"show-slide", workspace(), "big", "1"}, environment_);
}

bool ReturningUser::tourDone(bool previewOn) {
    QFile config(folder_.path() + "/config/com.revudizer.dorediz.json");
    // With the preview on the key is left out rather than written as true, so the app's own
    // default applies.
    const QByteArray settings = previewOn ? "{\"onboarding.stage\":\"done\"}"
                                          : "{\"onboarding.stage\":\"done\",\"preview.enabled\":false}";
    return config.open(QIODevice::WriteOnly) && config.write(settings) > 0;
}

}  // namespace dorediz::shell::bench
