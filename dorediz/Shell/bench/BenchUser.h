#pragma once

// The folders of a user the whole-app figures start `dorediz` for, and the helper programs
// that set them up.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace dorediz::shell::bench {

// A helper program run to its end; false (with what it said) when it fails.
bool run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
         const QByteArray& input = {}, int timeoutMs = 120000);

// A returning user's folders: signed in on an earlier run (a session from the sign-in stand-in
// in the keyring), the tour done, the synthetic camera, and a workspace with a flat magenta
// card on camera and a flat orange one off camera at the same place; with `deck`, also a
// 150-slide LibreOffice deck whose first slide is shown, so the studio opens it. The stand-in
// runs as long as this lives (on the local backend it ends once the session is issued).
class ReturningUser {
  public:
    struct Options {
        bool deck = true;
        bool previewOn = true;  // "preview.enabled"
        // The session kept in the local backend's state folder (as scripts/run keeps it) and no
        // backend table named: the app is started through scripts/local-backend, which starts
        // the stand-ins beside it.
        bool localBackend = false;
    };
    explicit ReturningUser(QString bin) : bin_(std::move(bin)) {}
    ~ReturningUser();

    bool prepare(Options options);
    bool prepare() { return prepare(Options{}); }
    const QProcessEnvironment& environment() const { return environment_; }
    QString workspace() const { return folder_.path() + "/workspace-parent/workspace"; }

  private:
    bool signedInBefore(bool localBackend);
    // The first line of the stand-in's output that starts with `prefix`, within 20 s.
    QByteArray awaitLine(const QByteArray& prefix);
    bool workspaceWithCards(bool deck);
    bool tourDone(bool previewOn);

    QString bin_;
    QTemporaryDir folder_;
    QProcessEnvironment environment_;
    QProcess standin_;
};

}  // namespace dorediz::shell::bench
