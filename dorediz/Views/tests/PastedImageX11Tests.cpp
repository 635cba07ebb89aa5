// A paste from another application over the real X11 clipboard (a throw-away Xvfb display).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dorediz/Views/PastedImage.h"

namespace dorediz::views {
namespace {

TEST(PastedImageOverX11, APictureCopiedInAnotherApplicationIsWrittenAsItWasCopied) {
    // Without an X display, main picks the offscreen platform and the test ends here as skipped.
    if (QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "needs an X display";
    }
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    QImage image(90, 60, QImage::Format_ARGB32);
    image.fill(QColor(20, 120, 220, 200));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    const QString source = scratch.filePath("copied.png");
    {
        // The inner scope closes the file, which flushes it, before the other process is started
        // to read it.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
    }
    QProcess owner;
    // Only the error channel is passed through to the test's own output; standard output stays
    // readable here for the "ready" line.
    owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    owner.start(CLIPBOARD_OWNER, {"image/png", source});
    ASSERT_TRUE(owner.waitForStarted(10'000));
    // A real peer: wait for it to own the clipboard.
    ASSERT_TRUE(owner.waitForReadyRead(20'000));
    ASSERT_EQ(owner.readLine().trimmed(), "ready");

    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(mime, nullptr);
    EXPECT_TRUE(mime->formats().contains("image/png")) << mime->formats().join(", ").toStdString();
    const auto url = PastedImage::write(*mime, scratch.filePath("tmp").toStdString());
    // An X11 clipboard holds no data itself: the owner hands it over on request. The process must
    // therefore live until write has returned. It is stopped before the checks, so a failed one
    // does not leave it running.
    owner.kill();
    owner.waitForFinished(10'000);
    ASSERT_TRUE(url);
    QFile written(url->toLocalFile());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), png);
}

}  // namespace
}  // namespace dorediz::views

int main(int argc, char** argv) {
    // Must come before QGuiApplication is constructed, which is when Qt reads the variable and
    // loads the platform plugin.
    if (!qEnvironmentVariableIsSet("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
