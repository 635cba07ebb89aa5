/*
 * Keeps analytics events as files on disk until a server has answered for them. The capturing
 * calls build a JSON event, enqueue stamps it with id, time and shared properties, and the writer
 * queue saves it under a name that sorts by time. flush starts a pass on the sender queue, which
 * reads the files back, posts them in batches and deletes those accepted or refused for good;
 * other failures leave the files and set a retry with a growing delay. mutex_ guards the identity
 * and super properties that callers may change meanwhile.
 */
#include "dorediz/Telemetry/AnalyticsClient.h"

#include <fmt/format.h>

// Before Qt, whose "emit" keyword would rewrite the log calls.
#include "platform/system/AtomicFile.h"
#include "platform/system/Clock.h"
#include "platform/system/Folders.h"
#include "platform/system/Iso8601.h"
#include "platform/system/Log.h"
#include "platform/system/SerialQueue.h"
#include "platform/system/Uuid.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>


namespace dorediz::Telemetry {

namespace fs = std::filesystem;

namespace {

const platform::Log& log() {
    static const platform::Log value("com.revudizer.dorediz", "analytics");
    return value;
}

fs::path defaultStorageRoot() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // An empty or relative XDG_DATA_HOME is passed over, so the queue does not depend on the
    // working directory.
    const fs::path base = data != nullptr && *data == '/' ? fs::path(data)
                                                          : platform::Folders::home() / ".local/share";
    return base / "com.revudizer.dorediz";
}

// A queued event is at most this large; a larger file in the queue is not ours and goes.
constexpr std::size_t maxEventBytes = 1024 * 1024;

// Holds nothing before setUp and after tearDownShared, so shared() gives null then.
std::unique_ptr<AnalyticsClient>& sharedSlot() {
    static std::unique_ptr<AnalyticsClient> client;
    return client;
}

// Plain http only to the machine itself; everything else must be https.
bool allowedHost(const QUrl& url) {
    if (url.scheme() == "https") {
        return true;
    }
    // host() gives an IPv6 address without its brackets, hence the bare "::1".
    const QString host = url.host();
    return url.scheme() == "http" && (host == "127.0.0.1" || host == "localhost" || host == "::1");
}

}  // namespace

struct AnalyticsClient::Impl {
    explicit Impl(platform::Clock& clock)
        : writer("com.revudizer.dorediz.analytics-queue", platform::QueuePriority::utility, clock),
          sender("com.revudizer.dorediz.analytics-send", platform::QueuePriority::utility, clock) {}
    // Two queues, so that a request waiting for its answer does not hold up the saving of new
    // events.
    platform::SerialQueue writer;
    platform::SerialQueue sender;
    // backOff, retry and sends belong to sendWithRetry and have no lock; they must stay on the
    // sender thread.
    std::chrono::milliseconds backOff{0};
    platform::TimerHandle retry;
    std::uint64_t sends = 0;
    // Guards reply and stopping, which the destructor and the sender thread both use.
    std::mutex replyMutex;
    QNetworkReply* reply = nullptr;  // the request under way, on the sender thread
    bool stopping = false;
};

AnalyticsClient::AnalyticsClient(AnalyticsConfig config) : config_(std::move(config)) {
    const fs::path root = config_.storageRoot.empty() ? defaultStorageRoot() : config_.storageRoot;
    queueFolder_ = root / config_.projectToken / "queue";
    std::error_code error = platform::Folders::ensurePrivate(queueFolder_);
    if (error) {
        log().error("analytics queue folder unavailable: {}", error.message());
    }
    // A fresh anonymous id for every client object; it lasts until identify or reset replaces it.
    distinctId_ = platform::makeUuid();
    impl_ = std::make_unique<Impl>(config_.clock != nullptr ? *config_.clock : platform::Clock::system());
    if (config_.debug) {
        log().notice("analytics client set up for {} (queue {})", config_.host, queueFolder_.string());
    }
}

AnalyticsClient::~AnalyticsClient() {
    {
        // A request under way is given up rather than waited for.
        std::lock_guard lock(impl_->replyMutex);
        impl_->stopping = true;
        if (impl_->reply != nullptr) {
            // The reply lives on the sender thread and must be aborted there, so the call is
            // queued to the event loop that sendQueued runs while it waits.
            QMetaObject::invokeMethod(impl_->reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    }
    impl_->writer.shutdown();
    // Passes not yet begun can be dropped, because their events are still files in the queue
    // folder.
    impl_->sender.shutdown(platform::SerialQueue::Shutdown::drop);
}

AnalyticsClient* AnalyticsClient::shared() { return sharedSlot().get(); }

AnalyticsClient& AnalyticsClient::setUp(AnalyticsConfig config) {
    // The new client is complete before the old one is destroyed. References and pointers to the
    // old one end here.
    sharedSlot() = std::make_unique<AnalyticsClient>(std::move(config));
    return *sharedSlot();
}

void AnalyticsClient::tearDownShared() { sharedSlot().reset(); }

void AnalyticsClient::registerSuperProperties(const nlohmann::json& properties) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : properties.items()) {
        superProperties_[key] = value;
    }
}

void AnalyticsClient::enqueue(nlohmann::json event) {
    event["uuid"] = platform::makeUuid();
    event["timestamp"] = platform::formatInternetDateTime(std::chrono::system_clock::now());
    {
        std::lock_guard lock(mutex_);
        // The identity is written into the event now, so a later identify or reset does not change
        // events already queued.
        event["distinct_id"] = distinctId_;
        nlohmann::json& properties = event["properties"];
        if (!properties.is_object()) {
            properties = nlohmann::json::object();
        }
        for (const auto& [key, value] : superProperties_.items()) {
            // A property given with the event wins over the super property of the same name.
            if (!properties.contains(key)) {
                properties[key] = value;
            }
        }
        if (!identified_ && config_.personProfiles == "identified_only") {
            properties["$process_person_profile"] = false;
        }
    }
    // The name orders the queue by time; its temporary file begins with "." until renamed.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Tells apart events of the same millisecond. Both numbers are padded with zeros so that
    // sorting by text is sorting by value: 7 becomes 0000000007 and comes before 0000000010.
    static std::atomic<std::uint64_t> sequence{0};
    const fs::path file = queueFolder_ / fmt::format("{:016}-{:010}-{}.json", millis, sequence++,
                                                     event["uuid"].get<std::string>());
    // The job owns its copies of path and event and does not reach back into the client. Invalid
    // UTF-8 is replaced in the dump, which would otherwise throw.
    impl_->writer.async([file, event = std::move(event), debug = config_.debug] {
        if (const std::error_code error = platform::AtomicFile::write(file, event.dump(-1, ' ', false,
                                                                        nlohmann::json::error_handler_t::replace))) {
            log().error("analytics event not queued: {}", error.message());
        } else if (debug) {
            log().notice("analytics queued {}", event.value("event", ""));
        }
    });
}

void AnalyticsClient::capture(const std::string& event, const nlohmann::json& properties,
                              const std::optional<nlohmann::json>& personProperties) {
    nlohmann::json entry{{"event", event}, {"properties", properties}};
    if (personProperties) {
        entry["properties"]["$set"] = *personProperties;
    }
    enqueue(std::move(entry));
}

void AnalyticsClient::identify(const std::string& distinctId, const nlohmann::json& personProperties) {
    std::string previous;
    {
        // The old id is read and the new one set under one lock, so no other change slips between
        // them. The lock ends before enqueue, which takes mutex_ itself; the event then carries
        // the new id and names the old one as $anon_distinct_id.
        std::lock_guard lock(mutex_);
        previous = distinctId_;
        distinctId_ = distinctId;
        identified_ = true;
    }
    enqueue({{"event", "$identify"},
             {"properties", {{"$anon_distinct_id", previous}, {"$set", personProperties}}}});
}

// Super properties stay. With identified_ false again, events of an "identified_only" client are
// marked once more as needing no person profile.
void AnalyticsClient::reset() {
    std::lock_guard lock(mutex_);
    distinctId_ = platform::makeUuid();
    identified_ = false;
}

void AnalyticsClient::captureError(const std::string& domain, int code, const std::string& description,
                                   const nlohmann::json& properties) {
    nlohmann::json entry{{"event", "$exception"}, {"properties", properties}};
    entry["properties"]["$exception_type"] = domain;
    entry["properties"]["$exception_code"] = code;
    entry["properties"]["$exception_message"] = description;
    enqueue(std::move(entry));
}

std::string AnalyticsClient::distinctId() const {
    std::lock_guard lock(mutex_);
    return distinctId_;
}

// An empty job run in turn: when it is through, the writes queued before it are too.
void AnalyticsClient::waitForWrites() { impl_->writer.sync([] {}); }

void AnalyticsClient::afterWrites(std::function<void()> done) {
    // If the queue does not take the job, done runs at once on the caller's thread, so the
    // callback comes either way.
    if (!impl_->writer.async(done)) {
        done();
    }
}

void AnalyticsClient::waitForSends() { impl_->sender.sync([] {}); }

void AnalyticsClient::afterSends(std::function<void()> done) {
    if (!impl_->sender.async(done)) {
        done();
    }
}

void AnalyticsClient::flush() {
    impl_->sender.async([this] { sendWithRetry(); });
}

void AnalyticsClient::sendWithRetry() {
    // Sender thread only. A retry that comes after another send has nothing left to do.
    const std::uint64_t attempt = ++impl_->sends;
    if (sendQueued()) {
        impl_->backOff = std::chrono::milliseconds(0);
        return;
    }
    // Back off from 1 s to 5 min, doubling.
    impl_->backOff = std::clamp(impl_->backOff * 2, std::chrono::milliseconds(1000), std::chrono::milliseconds(300000));
    impl_->retry = impl_->sender.after(impl_->backOff, [this, attempt] {
        // Every pass raises sends, so a flush made during the delay leaves this retry with an old
        // number and it does nothing.
        if (impl_->sends == attempt) {
            sendWithRetry();
        }
    });
}

// Returns false when a retry makes sense, and true when the pass is done, even if events were
// dropped. A refused host also gives true, since trying again would not change the setting; its
// files stay queued.
bool AnalyticsClient::sendQueued() {
    const QUrl base(QString::fromStdString(config_.host));
    if (!base.isValid() || !allowedHost(base)) {
        log().error("analytics host refused: not https");
        return true;
    }
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(queueFolder_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Names beginning with "." are files still being written.
        if (!name.starts_with(".") && name.ends_with(".json")) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());

    // Made here because Qt's network objects belong to the thread that creates them, and this
    // one's events are handled by the local loop below.
    QNetworkAccessManager network;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!config_.extraCaPEM.empty()) {
        ssl.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(config_.extraCaPEM)));
    }
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QUrl url = base;
    // The base path is kept: "/in" and "/in/" both give "/in/batch/", and an empty path gives
    // "/batch/".
    url.setPath(base.path().endsWith('/') ? base.path() + "batch/" : base.path() + "/batch/");

    // batchSize is the step and must be above zero. With 250 files and a size of 100 the batches
    // start at 0, 100 and 200, the last holding 50.
    for (std::size_t at = 0; at < files.size(); at += config_.batchSize) {
        const std::size_t end = std::min(files.size(), at + config_.batchSize);
        nlohmann::json batch = nlohmann::json::array();
        std::vector<fs::path> sent;
        for (std::size_t i = at; i < end; ++i) {
            std::error_code readError;
            const auto text = platform::AtomicFile::readUnlinked(files[i], maxEventBytes, &readError);
            nlohmann::json event = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
            // Text that does not parse gives a discarded value and a file that was not read gives
            // null, so this one test catches both, along with valid JSON that is no object.
            if (!event.is_object()) {
                // Damaged or foreign: it would block the queue for ever.
                if (readError != std::errc::no_such_file_or_directory) {
                    fs::remove(files[i], readError);
                }
                continue;
            }
            batch.push_back(std::move(event));
            // Lists just the files that went into the body, so the deletions below do not touch
            // skipped ones.
            sent.push_back(files[i]);
        }
        if (batch.empty()) {
            continue;
        }
        const nlohmann::json body{{"api_key", config_.projectToken}, {"batch", std::move(batch)}};
        QNetworkRequest request(url);
        request.setSslConfiguration(ssl);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setTransferTimeout(30000);
        // The network layer may send a request again on a fresh connection by itself; the
        // service tells such repeats from a new attempt by this.
        request.setRawHeader("Dorediz-Send-Attempt", QByteArray::fromStdString(platform::makeUuid()));
        QNetworkReply* reply = network.post(
            request, QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
        QEventLoop wait;
        QObject::connect(reply, &QNetworkReply::finished, &wait, &QEventLoop::quit);
        bool stopping = false;
        {
            // The reply is published and stopping read under one lock. Either the destructor finds
            // the reply and aborts it, or this thread sees stopping and aborts it itself.
            std::lock_guard lock(impl_->replyMutex);
            stopping = impl_->stopping;
            impl_->reply = reply;
        }
        if (stopping) {
            reply->abort();
        }
        // An aborted reply has finished already, and a quit sent before exec() is lost, so
        // entering the loop then would wait without end.
        if (!reply->isFinished()) {
            wait.exec();
        }
        {
            std::lock_guard lock(impl_->replyMutex);
            // Cleared before the delete below, so that the destructor cannot get hold of a reply
            // that is gone.
            impl_->reply = nullptr;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Qt reports HTTP statuses such as 404 as errors too. Only an error without any status
        // means that no answer came.
        const bool transportError = reply->error() != QNetworkReply::NoError && status == 0;
        reply->readAll();
        delete reply;
        if (!transportError && status >= 200 && status < 300) {
            for (const auto& file : sent) {
                fs::remove(file, error);
            }
            if (config_.debug) {
                log().notice("analytics sent {} events", sent.size());
            }
            continue;
        }
        // The server would refuse the same batch again, and keeping it would block the events
        // behind it. 429 asks for patience instead and falls through to the retry.
        if (!transportError && status >= 400 && status < 500 && status != 429) {
            log().error("analytics batch of {} events refused with {}; dropped", sent.size(), status);
            for (const auto& file : sent) {
                fs::remove(file, error);
            }
            continue;
        }
        log().notice("analytics batch not sent ({}); kept for a retry", status);
        // Later batches are not tried, so the next pass begins again with the oldest events.
        return false;
    }
    return true;
}

}  // namespace dorediz::Telemetry
