#pragma once

// What the test's X server says of a window, asked through xdotool.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>
#include <ostream>
#include <string>

namespace dorediz::surfaces::testing {

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

// Standard output of `program`, or nothing when it has not finished within 10 s.
inline std::string run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return process.readAllStandardOutput().toStdString();
}

// The window's frame as the server has it (zero when xdotool does not know it).
inline Geometry serverGeometry(const std::string& window) {
    std::map<std::string, int> values;
    const std::string out = run("xdotool", {"getwindowgeometry", "--shell", QString::fromStdString(window)});
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (const std::size_t eq = line.find('='); eq != std::string::npos) {
            try {
                values[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
            } catch (const std::exception&) {
            }
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

}  // namespace dorediz::surfaces::testing
