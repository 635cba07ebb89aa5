#pragma once

// For the views that take presentations: a session over decks and cues written through the
// real workspace, its chat turns answered by the scripted model server, a Drive import that
// is never signed in lent to it, and files to drop. Contrast is off and the pointer far away
// at the start of each test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QMimeData>

#include <filesystem>
#include <fstream>
#include <memory>

#include "dorediz/Account/AccountError.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Session/tests/AgentSessionDeckTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "platform/runtime/tests/EventLoop.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::library::testing {

struct KeptBrowser final : account::UrlOpener {
    bool open(const QUrl&) override { return true; }
};

class DeckImportTest : public session::testing::DeckTest {
  protected:
    DeckImportTest() {
        QCursor::setPos(5000, 5000);
        views::Accessibility::shared().setIncreaseContrast(false);
        model::GoogleDriveImport::Environment env;
        env.tokenProvider = [](platform::CancelToken) -> platform::Task<std::string> { return noToken(); };
        env.signInOrigin = QUrl("https://127.0.0.1:9");
        env.opener = &browser;
        env.clock = &clock;
        env.log = [](const std::string&) {};
        importer = std::make_unique<model::GoogleDriveImport>(std::move(env));
    }
    // The fixture's views are gone by now.
    ~DeckImportTest() override {
        platform::testing::settle();
        views::Accessibility::shared().setIncreaseContrast(false);
        if (session) {
            idle();  // no turn outlives its session
        }
    }
    static platform::Task<std::string> noToken() {
        throw account::AccountError::notSignedIn();
        co_return std::string();
    }

    // A started session that answers chat turns, with the Drive import lent.
    session::AgentSession& begin() {
        server.play({tools::ScriptedAnswer::responsesText("Making it.")});
        turnURL = QUrl(QString::fromStdString(server.url("/v1/agent/turn")));
        session::AgentSession& s = started();
        s.lend(&telemetry, importer.get());
        return s;
    }
    // A small file under the test's drop folder.
    QUrl file(const std::string& name) {
        const std::filesystem::path path = root / "drop" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "PK\x03\x04 deck";
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
    // A drag carrying `urls` (and `text`, when given) enters `target`; true when it was taken.
    static bool enter(QWidget* target, const QList<QUrl>& urls, const QString& text = {}) {
        QMimeData data;
        if (!urls.isEmpty()) {
            data.setUrls(urls);
        }
        if (!text.isEmpty()) {
            data.setText(text);
        }
        QDragEnterEvent event(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        event.ignore();
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    }
    static void leave(QWidget* target) {
        QDragLeaveEvent event;
        QApplication::sendEvent(target, &event);
    }
    // Drops `urls` (and `text`, when given) on `target`; true when the drop was taken.
    static bool drop(QWidget* target, const QList<QUrl>& urls, const QString& text = {}) {
        QMimeData data;
        if (!urls.isEmpty()) {
            data.setUrls(urls);
        }
        if (!text.isEmpty()) {
            data.setText(text);
        }
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent event(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        event.ignore();
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    }

    // Once the chat is idle: one message asking for a deck, with the workspace's copy of the file.
    void expectOneDeckRequest(const std::string& attachment) {
        ASSERT_TRUE(idle());
        const std::vector<agent::ConversationEntry> sent = users();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].text, "Make a deck from this presentation.");
        EXPECT_EQ(sent[0].attachments, std::vector<std::string>{attachment});
    }

    tools::ScriptedModelServer server;
    KeptBrowser browser;
    std::unique_ptr<model::GoogleDriveImport> importer;
};

}  // namespace dorediz::library::testing
