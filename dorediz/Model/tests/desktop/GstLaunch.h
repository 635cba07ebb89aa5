#pragma once

#include <QProcess>
#include <QStringList>

namespace dorediz::testing {

// A GStreamer pipeline run by gst-launch-1.0 for the length of a test; what it says on
// stderr goes to the test's output.
class GstLaunch {
  public:
    explicit GstLaunch(const QStringList& arguments) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("gst-launch-1.0"), QStringList{"-q"} + arguments);
        process_.waitForStarted(5000);
    }
    ~GstLaunch() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    GstLaunch(const GstLaunch&) = delete;
    GstLaunch& operator=(const GstLaunch&) = delete;

  private:
    QProcess process_;
};

}  // namespace dorediz::testing
