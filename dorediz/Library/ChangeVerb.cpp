#include "dorediz/Library/ChangeVerb.h"

#include <string>

namespace dorediz::library {

QString changeVerb(const agent::ConversationEntry& entry, const agent::CueRecord& cue) {
    std::string text = entry.text;
    const std::string& name = cue.name;
    const std::string tail = " " + name;
    if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
        text.erase(text.size() - tail.size());
    }
    const std::string head = name + ": ";
    if (text.compare(0, head.size(), head) == 0) {
        text.erase(0, head.size());
    }
    if (text == "Hid") {
        return QStringLiteral("Hidden");
    }
    if (text == "Showed") {
        return QStringLiteral("Shown");
    }
    if (text == "Rewrote") {
        return QStringLiteral("Updated");
    }
    return QString::fromStdString(text);
}

}  // namespace dorediz::library
