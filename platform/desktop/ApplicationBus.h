#pragma once

#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <string>

namespace dorediz::platform {

// The app's name on the session bus with the freedesktop application interface, so that
// launchers that activate the desktop entry over D-Bus hand addresses over the bus rather
// than on a command line (where every local user could read them in /proc). Main thread only.
//
// Calls are taken only from the app's own user; addresses longer than maxURLBytes, and those
// beyond the first maxURLs of one call, are dropped. Addresses are never logged.
class ApplicationBus final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

  public:
    static constexpr int maxURLs = 8;
    static constexpr qsizetype maxURLBytes = 8 * 1024;

    struct Handlers {
        std::function<void(std::string url)> open;
        std::function<void()> activate;
        // A desktop action of the entry ("quit"); without it, or for a name longer than
        // maxActionBytes, an action activates.
        std::function<void(std::string action)> action;
    };
    static constexpr qsizetype maxActionBytes = 64;

    // Owns `name` (for example "com.revudizer.dorediz") with the object at its path
    // ("/com/revudizer/dorediz"); none when there is no session bus or the name is taken.
    static std::unique_ptr<ApplicationBus> claim(const QString& name, Handlers handlers,
                                                 QString* error = nullptr);
    // "/com/revudizer/dorediz" for "com.revudizer.dorediz", as launchers derive it.
    static QString objectPath(const QString& name);

    ~ApplicationBus() override;

  public Q_SLOTS:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& actionName, const QVariantList& parameter,
                        const QVariantMap& platformData);

  private:
    ApplicationBus(QString name, Handlers handlers);
    bool fromOwnUser();

    QString name_;
    Handlers handlers_;
};

}  // namespace dorediz::platform
