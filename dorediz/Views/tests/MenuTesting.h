#pragma once

// A menu's items as the tests read them.

#include <QAction>
#include <QMenu>
#include <QString>

#include <string>
#include <vector>

namespace dorediz::views::testing {

// The items' texts, "--" for a plain divider.
inline std::vector<std::string> actionTexts(const QMenu& menu) {
    std::vector<std::string> out;
    for (QAction* a : menu.actions()) {
        out.push_back(a->isSeparator() && a->text().isEmpty() ? std::string("--") : a->text().toStdString());
    }
    return out;
}

// The first item titled `text`, or none.
inline QAction* action(const QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions()) {
        if (a->text() == text) {
            return a;
        }
    }
    return nullptr;
}

}  // namespace dorediz::views::testing
