/*
 * Streams 16 kHz mono audio to a speech service over a WebSocket and hands back partial and final
 * turns on the run's own timeline. start() opens a connection on a worker thread that owns the
 * sockets; feed() counts frames and queues copies of the samples to that thread; replies pass
 * through the connection's assembler and reach the callbacks on the main thread. One mutex guards
 * what feed() shares with the worker. A lost connection is reopened after growing waits, an ageing
 * one is replaced while it still runs, and finish() sends the end of stream and waits for the
 * close.
 */
#include "dorediz/Listening/CloudTranscriber.h"

#include <QNetworkRequest>
#include <QObject>
#include <QThread>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <set>
#include <utility>

#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizCore/Listening/MuseKeywords.h"
#include "DoredizCore/Listening/MuseServerMessage.h"
#include "DoredizCore/Listening/MuseTurnAssembler.h"
#include "dorediz/Listening/AudioLog.h"
#include "platform/runtime/BlockingPool.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/Folders.h"

namespace dorediz::listening {

namespace {

using Clock = platform::Clock;
constexpr double framesPerSecond = 16000;
// The priming silence stays one message the service accepts. Result times do not depend on
// its length: the offset falls by exactly what is sent.
constexpr qsizetype longestSilenceFrames = core::MuseHandshake::maxMessageBytes / 2;

// An open's failure: the error for start() to throw and its description for the messages.
struct Failure {
    std::exception_ptr error;
    std::string text;
};
template <typename E>
Failure failure(E error) {
    // Copied before the move, since what() may point into the error that the next line moves from.
    std::string text = error.what();
    return {std::make_exception_ptr(std::move(error)), std::move(text)};
}

// Appends the strings found in a value, depth first; object keys, numbers and other values are
// passed over. An object with a = ["x", 3] and b = "y" adds x, then y.
void collectStrings(const agent::JSONValue& value, std::vector<std::string>& out) {
    if (const std::string* text = value.string()) {
        out.push_back(*text);
    } else if (const auto* array = value.array()) {
        for (const agent::JSONValue& element : *array) {
            collectStrings(element, out);
        }
    } else if (const auto* object = value.object()) {
        for (const auto& [key, element] : *object) {  // keys in ascending order
            collectStrings(element, out);
        }
    }
}

}  // namespace

// One WebSocket. The socket and the phase belong to the worker thread; the assembler and the
// flags to the engine's lock.
struct CloudTranscriber::Connection {
    // Only moves forward: from opening to streaming when the session reply comes, and from either
    // to ended. Leaving opening is what keeps an open from being answered twice.
    enum class Phase { opening, streaming, ended };

    // Has no parent, so release() or shutdown() has to delete it; the pointer is null from then
    // on.
    QWebSocket* socket = nullptr;
    core::MuseTurnAssembler assembler;
    Clock::TimePoint openedAt{};
    Clock::TimePoint handshakeAt{};
    // Set by the first buffer fed after the connection became current; that buffer brings the
    // leading silence with it.
    bool primed = false;
    // Set under the lock before the end of stream goes out, so feed() no longer picks this
    // connection and a second drain() does not send the end again.
    bool endSent = false;

    Phase phase = Phase::opening;
    std::function<void(const Failure*)> opened;  // the open's continuation, once
    Clock::TimerId watchdog = 0;
    // Tells a timer that has already run from one that still has to be cancelled.
    bool watchdogFired = false;
    std::string lastError;
    std::vector<std::function<void()>> onEnded;  // the drains waiting for the end
};

// Held by shared_ptr so that timers, queued work and the coroutines can take weak pointers: work
// that comes due after the engine is gone finds nothing to lock and gives up.
struct CloudTranscriber::Engine : std::enable_shared_from_this<Engine> {
    using ConnectionPtr = std::shared_ptr<Connection>;

    Engine(ListeningCredential c, core::MuseMode m, Clock& k, std::filesystem::path w)
        : credential(std::move(c)), mode(m), clock(k), workspace(std::move(w)) {
        thread.setObjectName(QStringLiteral("cloud-transcriber"));
        // Calls aimed at this object run on the worker one after another, which is why the sockets
        // and phases need no lock. It moves before the thread starts, from the thread that made
        // it, as Qt requires.
        context.moveToThread(&thread);
        thread.start();
    }

    ~Engine() { shutdown(); }

    const ListeningCredential credential;
    const core::MuseMode mode;
    Clock& clock;
    const std::filesystem::path workspace;
    CloudTranscriber* owner = nullptr;  // main thread

    QThread thread;
    QObject context;               // lives on `thread`
    std::set<ConnectionPtr> live;  // worker thread: every connection with a socket

    std::mutex mutex;
    std::vector<std::string> keywords;
    ConnectionPtr current;
    // Counts the accepted frames of the whole run, also those fed while no connection is current,
    // so that results of a later connection still land at the right time.
    std::int64_t fedFrames = 0;
    bool stopped = false;
    // Covers both the wait and the open that follows, so one retry is under way at a time.
    bool reconnecting = false;
    // Set by feed() and cleared when the open is answered; without it, each buffer past the age
    // limit would start another renewal.
    bool renewing = false;
    int retries = 0;
    bool warnedFormat = false;

    bool expectsSpeakers() const { return mode == core::MuseMode::diarization; }

    // Queued even when the caller is the worker itself, so fn never runs inside the caller and may
    // take the mutex the caller holds.
    void onWorker(std::function<void()> fn) {
        QMetaObject::invokeMethod(&context, std::move(fn), Qt::QueuedConnection);
    }
    // The owner is read on the main thread, where it is also cleared, so it needs no lock. Once it
    // is null the callback is dropped.
    void onMain(std::function<void(CloudTranscriber&)> fn) {
        platform::MainThread::post([weak = weak_from_this(), fn = std::move(fn)] {
            if (auto self = weak.lock(); self && self->owner) {
                fn(*self->owner);
            }
        });
    }
    void report(std::string text) {
        onMain([text = std::move(text)](CloudTranscriber& t) {
            if (t.onError) {
                t.onError(text);
            }
        });
    }
    void trouble(std::optional<std::string> line) {
        onMain([line = std::move(line)](CloudTranscriber& t) {
            if (t.onTrouble) {
                t.onTrouble(line);
            }
        });
    }
    void deliver(std::vector<core::MuseEvent> events) {
        if (events.empty()) {
            return;
        }
        onMain([events = std::move(events)](CloudTranscriber& t) {
            // One reading for the batch, taken on the main thread: events that came from one
            // message carry the same time.
            const Clock::WallTime at = t.engine_->clock.now();
            for (const core::MuseEvent& event : events) {
                if (const auto* partial = std::get_if<core::MuseEvent::Partial>(&event.value)) {
                    if (t.onResult) {
                        // A partial carries no speaker; that comes with the final turn.
                        t.onResult({partial->start, partial->end, partial->text, false, at, std::nullopt});
                    }
                } else if (const auto* final = std::get_if<core::MuseEvent::Final>(&event.value)) {
                    if (t.onResult) {
                        const core::MuseTurn& turn = final->turn;
                        t.onResult({turn.start, turn.end, turn.text, true, at, turn.speaker});
                    }
                } else if (const auto* error = std::get_if<core::MuseEvent::Error>(&event.value)) {
                    if (t.onError) {
                        t.onError("Cloud transcription: " + error->message);
                    }
                }
            }
        });
    }

    // Closes the connection's socket with 1000 after `limit` unless cancelled.
    Clock::TimerId startWatchdog(const ConnectionPtr& connection, Clock::Duration limit) {
        // The timer holds weak pointers, so a pending one keeps neither the engine nor the
        // connection alive. Its callback only passes the work on to the worker, which owns the
        // phase and the socket it touches.
        return clock.scheduleAfter(limit, [weak = weak_from_this(), target = std::weak_ptr(connection)] {
            if (auto self = weak.lock()) {
                self->onWorker([weak, target] {
                    auto self = weak.lock();
                    ConnectionPtr connection = target.lock();
                    if (!self || !connection) {
                        return;
                    }
                    connection->watchdogFired = true;
                    if (connection->phase == Connection::Phase::opening) {
                        // A caller is still waiting for this open, so it is answered with the
                        // timeout here and not left to wait for the socket to close.
                        self->failOpen(connection, failure(CloudTranscriberError::timeout()));
                    } else if (connection->socket) {
                        // The close leads to disconnected(), which ends the connection and answers
                        // the drains waiting on it.
                        connection->socket->close(QWebSocketProtocol::CloseCodeNormal);
                    }
                });
            }
        });
    }

    // --- Worker thread.

    // Opens a connection and answers `done` with it once the service's session reply came,
    // or with the error; on a failure the socket is closed with 1000.
    void open(std::function<void(ConnectionPtr, const Failure*)> done) {
        auto connection = std::make_shared<Connection>();
        auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
        connection->socket = socket;
        // The offset of 0 is provisional: adopt() replaces the assembler once the amount of audio
        // already fed is known.
        connection->assembler = core::MuseTurnAssembler(0, expectsSpeakers());
        socket->setMaxAllowedIncomingMessageSize(core::MuseHandshake::maxMessageBytes);
        // Weak, because the connection stores this function and a strong pointer would keep the
        // connection alive through itself.
        connection->opened = [connection = std::weak_ptr(connection), done](const Failure* error) {
            done(error ? nullptr : connection.lock(), error);
        };
        // This strong reference holds the connection while the open is pending, as the signal
        // handlers have only weak ones. release() and shutdown() drop it.
        live.insert(connection);
        const std::weak_ptr<Connection> weak = connection;
        // With &context as receiver the handlers run on the worker, and release() can cut them all
        // in one call. Capturing this is enough because shutdown() cuts them and joins the thread
        // before the engine goes.
        QObject::connect(socket, &QWebSocket::connected, &context, [this, weak] {
            if (ConnectionPtr c = weak.lock()) {
                sendHandshake(c);
            }
        });
        QObject::connect(socket, &QWebSocket::textMessageReceived, &context, [this, weak](const QString& text) {
            if (ConnectionPtr c = weak.lock()) {
                // Text and binary messages take the same path. The view points into this local
                // array, so received() must not keep it.
                const QByteArray bytes = text.toUtf8();
                received(c, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            }
        });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, &context, [this, weak](const QByteArray& bytes) {
            if (ConnectionPtr c = weak.lock()) {
                received(c, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            }
        });
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &context,
                         [weak](QAbstractSocket::SocketError) {
                             if (ConnectionPtr c = weak.lock(); c && c->socket) {
                                 c->lastError = c->socket->errorString().toStdString();
                             }
                         });
        QObject::connect(socket, &QWebSocket::disconnected, &context, [this, weak] {
            if (ConnectionPtr c = weak.lock()) {
                disconnected(c);
            }
        });
        // The age that feed() compares with renewAfter runs from here, not from the session reply.
        connection->openedAt = clock.uptime();
        socket->open(QNetworkRequest(credential.endpoint));
        // One limit covers the connect, the handshake and the wait for the session reply together.
        connection->watchdog = startWatchdog(connection, handshakeLimit);
    }

    void sendHandshake(const ConnectionPtr& connection) {
        core::MuseHandshake handshake;
        handshake.accessToken = credential.accessToken;
        handshake.model = credential.model;
        handshake.mode = mode;
        handshake.sampleRate = 16000;
        {
            // start() writes the list from another thread, hence the lock. A reconnect or a
            // renewal sends the same list again.
            std::lock_guard lock(mutex);
            handshake.keywords = keywords;
        }
        std::string text;
        try {
            text = handshake.json();
        } catch (const core::MuseJsonError& e) {
            // A handshake that cannot be encoded ends the open now; otherwise the caller would
            // wait until the watchdog fired.
            failOpen(connection, failure(e));
            return;
        }
        connection->socket->sendTextMessage(QString::fromStdString(text));
    }

    void failOpen(const ConnectionPtr& connection, Failure error) {
        // An open is answered at most once: whichever failure comes first changes the phase, and
        // later calls stop here.
        if (connection->phase != Connection::Phase::opening) {
            return;
        }
        connection->phase = Connection::Phase::ended;
        if (!connection->watchdogFired) {
            clock.cancel(connection->watchdog);
        }
        if (connection->watchdogFired) {
            error = failure(CloudTranscriberError::timeout());
        }
        if (QWebSocket* socket = connection->socket) {
            // An unconnected socket has no disconnect left to signal, so it is released here.
            // Otherwise the release is left to disconnected(), which finds the phase already ended
            // and does nothing else.
            if (socket->state() == QAbstractSocket::UnconnectedState) {
                release(connection);
            } else {
                socket->close(QWebSocketProtocol::CloseCodeNormal);
            }
        }
        // Taken out before the call, so the function and its captures go once it has run. The
        // error it points to is a local, so a callback has to copy whatever it wants to keep.
        auto opened = std::exchange(connection->opened, nullptr);
        opened(&error);
    }

    void received(const ConnectionPtr& connection, std::string_view bytes) {
        if (connection->phase == Connection::Phase::opening) {
            // The first reply decides the open: a session message starts the streaming, while an
            // error message or anything else, unreadable bytes included, fails it as rejected.
            const std::optional<core::MuseServerMessage> reply = core::MuseServerMessage::parse(bytes);
            if (reply && std::holds_alternative<core::MuseServerMessage::Session>(reply->value)) {
                clock.cancel(connection->watchdog);
                if (connection->watchdogFired) {
                    failOpen(connection, failure(CloudTranscriberError::timeout()));
                    return;
                }
                // Has to be set before opened() runs, since that leads to adopt(), after which
                // feed() may read it on another thread to work out the silence.
                connection->handshakeAt = clock.uptime();
                connection->phase = Connection::Phase::streaming;
                auto opened = std::exchange(connection->opened, nullptr);
                opened(nullptr);
            } else if (reply && std::holds_alternative<core::MuseServerMessage::Error>(reply->value)) {
                failOpen(connection, failure(CloudTranscriberError::rejected(
                                         std::get<core::MuseServerMessage::Error>(reply->value).message)));
            } else {
                failOpen(connection, failure(CloudTranscriberError::rejected("unexpected handshake reply")));
            }
            return;
        }
        if (connection->phase != Connection::Phase::streaming) {
            return;
        }
        const std::optional<core::MuseServerMessage> message = core::MuseServerMessage::parse(bytes);
        // Unlike during the open, a message that cannot be parsed is passed over and the stream
        // goes on.
        if (!message) {
            return;
        }
        std::vector<core::MuseEvent> events;
        {
            // feed() may be changing the assembler's offset at this moment, so it is used under
            // the lock. The events are posted after the lock is given up.
            std::lock_guard lock(mutex);
            events = connection->assembler.handle(*message);
        }
        deliver(std::move(events));
    }

    // Chooses the text that tells why a connection went. Code 1011 with the reason "busy" gives
    // "close 1011: busy"; code 1000 without a reason gives the last socket error, or "close 1000"
    // if there was none.
    std::string closeReason(const Connection& connection) const {
        const QWebSocket* socket = connection.socket;
        const int code = socket ? static_cast<int>(socket->closeCode()) : 0;
        const QString reason = socket ? socket->closeReason() : QString();
        // Qt reports 1000 for a socket that merely went away: the error says more then.
        if (code != 0 && (code != QWebSocketProtocol::CloseCodeNormal || !reason.isEmpty() ||
                          connection.lastError.empty())) {
            std::string text = "close " + std::to_string(code);
            if (!reason.isEmpty()) {
                text += ": " + reason.toStdString();
            }
            return text;
        }
        return connection.lastError;
    }

    void disconnected(const ConnectionPtr& connection) {
        if (connection->phase == Connection::Phase::opening) {
            const std::string text = connection->lastError.empty() ? closeReason(*connection) : connection->lastError;
            failOpen(connection, failure(std::runtime_error(text)));
            // Does no harm when failOpen() has released the connection already: the socket is null
            // by then and erasing it from live again changes nothing.
            release(connection);
            return;
        }
        if (connection->phase == Connection::Phase::streaming) {
            connection->phase = Connection::Phase::ended;
            // Comes before release() because the waiting drains still look at the socket.
            connectionEnded(connection, closeReason(*connection));
        }
        release(connection);
    }

    void release(const ConnectionPtr& connection) {
        if (QWebSocket* socket = std::exchange(connection->socket, nullptr)) {
            // The handlers are cut first so that no late signal gets through. The deletion is
            // deferred because this can run inside a signal of the same socket.
            socket->disconnect(&context);
            socket->deleteLater();
        }
        live.erase(connection);
    }

    void connectionEnded(const ConnectionPtr& connection, const std::string& reason) {
        bool wasCurrent = false;
        bool wasStopped = false;
        std::vector<core::MuseEvent> events;
        {
            std::lock_guard lock(mutex);
            // A connection replaced by renew() or taken by finish() is no longer current, so its
            // end is expected and starts no reconnect.
            wasCurrent = current == connection;
            if (wasCurrent) {
                current = nullptr;
            }
            // No more messages will come on this connection, so the assembler gives up its last
            // events now; they are posted ahead of the report of the loss.
            events = connection->assembler.flush();
            wasStopped = stopped;
        }
        deliver(std::move(events));
        if (wasCurrent && !wasStopped) {
            report("Cloud transcription lost its connection (" + (reason.empty() ? std::string("closed") : reason) +
                   "); reconnecting.");
            trouble("Cloud transcription reconnecting\u2026");
            reconnect();
        }
        // Taken out of the connection first: each drain is answered once, and the strong pointers
        // these functions hold to the connection go with them.
        for (auto& ended : std::exchange(connection->onEnded, {})) {
            ended();
        }
    }

    // Makes the connection current and returns the one before. A connection that opens after
    // finish() is drained at once, so no socket outlives the run.
    ConnectionPtr adopt(const ConnectionPtr& connection) {
        ConnectionPtr previous;
        bool late = false;
        {
            std::lock_guard lock(mutex);
            // The offset is set under the same lock as the swap, so no buffer can slip in between:
            // the next one fed starts at exactly this time. With 160,000 frames fed so far, that
            // is 10 s.
            connection->assembler =
                core::MuseTurnAssembler(static_cast<double>(fedFrames) / framesPerSecond, expectsSpeakers());
            retries = 0;
            previous = std::exchange(current, connection);
            late = stopped;
            if (late) {
                // finish() has already been through and will not look again, so this connection
                // must take no audio and is drained below.
                current = nullptr;
            }
        }
        // Clears the reconnecting notice; it is also posted when there was none to clear.
        trouble(std::nullopt);
        if (late) {
            drain(connection, [] {});
        }
        return previous;
    }

    void reconnect() {
        int attempt = 0;
        {
            std::lock_guard lock(mutex);
            if (reconnecting || stopped) {
                return;
            }
            reconnecting = true;
            attempt = retries++;
        }
        // The wait doubles from 1 s: attempts 0 to 4 give 1, 2, 4, 8 and 16 s, and later ones
        // longestReconnectWait. adopt() puts the count back to 0, so the next loss starts at 1 s
        // again.
        const Clock::Duration wait =
            attempt >= 5 ? longestReconnectWait : Clock::Duration(std::chrono::seconds(1 << attempt));
        clock.scheduleAfter(wait, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->onWorker([weak] {
                    if (auto self = weak.lock()) {
                        self->reconnectNow();
                    }
                });
            }
        });
    }

    void reconnectNow() {
        {
            std::lock_guard lock(mutex);
            if (stopped) {
                // finish() came during the wait, so nothing is opened.
                reconnecting = false;
                return;
            }
        }
        open([weak = weak_from_this()](ConnectionPtr connection, const Failure* error) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (connection) {
                self->adopt(connection);
                bool late = false;
                {
                    std::lock_guard lock(self->mutex);
                    self->reconnecting = false;
                    late = self->stopped;
                }
                // After finish() the connection was adopted only to be drained, so no success is
                // reported.
                if (!late) {
                    self->report("Cloud transcription reconnected.");
                }
                return;
            }
            {
                std::lock_guard lock(self->mutex);
                // Cleared before reconnect() is called, which would otherwise return at once and
                // end the retries.
                self->reconnecting = false;
            }
            self->report("Cloud transcription reconnect failed: " + error->text);
            self->reconnect();
        });
    }

    // Opens the new connection while the old one still takes audio. adopt() swaps the two in one
    // step, and the old one is then drained so that its last turns can still arrive. If the open
    // fails, the old connection stays in use and a later buffer can ask for a renewal again.
    void renew() {
        open([weak = weak_from_this()](ConnectionPtr connection, const Failure* error) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (connection) {
                if (ConnectionPtr previous = self->adopt(connection)) {
                    self->drain(previous, [] {});
                }
            } else {
                self->report("Cloud transcription could not renew its session: " + error->text);
            }
            std::lock_guard lock(self->mutex);
            self->renewing = false;
        });
    }

    // Sends the end of stream once, waits for the service to close (5 s at most), closes.
    void drain(const ConnectionPtr& connection, std::function<void()> done) {
        bool send = false;
        {
            std::lock_guard lock(mutex);
            send = !connection->endSent;
            connection->endSent = true;
        }
        if (send && connection->socket && connection->phase == Connection::Phase::streaming) {
            connection->socket->sendTextMessage(QString::fromUtf8(core::MuseHandshake::endStream.data(),
                                                                  static_cast<qsizetype>(core::MuseHandshake::endStream.size())));
        }
        // A connection that has ended runs its onEnded list no more, so a caller added to it now
        // would wait for good.
        if (connection->phase != Connection::Phase::streaming) {
            done();
            return;
        }
        const Clock::TimerId watchdog = startWatchdog(connection, drainLimit);
        // This function is stored in the connection and also holds it strongly. connectionEnded()
        // and shutdown() break that circle by taking the list out.
        connection->onEnded.push_back([this, connection, watchdog, done = std::move(done)] {
            clock.cancel(watchdog);
            if (connection->socket) {
                connection->socket->close(QWebSocketProtocol::CloseCodeNormal);
            }
            done();
        });
    }

    void send(const ConnectionPtr& connection, qsizetype gapFrames, const QByteArray& samples) {
        // The connection may have ended between feed() and this queued call. The samples are then
        // dropped, though fedFrames has counted them, so later times stay right.
        if (!connection->socket || connection->phase != Connection::Phase::streaming) {
            return;
        }
        // The silence has to go ahead of the samples, because feed() has already lowered the
        // offset by its length. Each frame is two zero bytes.
        if (gapFrames >= 1) {
            connection->socket->sendBinaryMessage(QByteArray(gapFrames * 2, '\0'));
        }
        connection->socket->sendBinaryMessage(samples);
    }

    // --- Any thread.

    void feed(const AudioBufferPtr& buffer) {
        if (!buffer) {
            return;
        }
        const AudioFormat& format = buffer->format();
        const std::size_t frames = buffer->frameLength();
        // Nothing is converted here: a buffer in another format is dropped without being counted,
        // and only the first one in the engine's life is reported.
        if (format.sample != AudioFormat::Sample::int16 || format.channels != 1 ||
            static_cast<long long>(format.sampleRate) != 16000 ||
            (frames > 0 && buffer->int16Samples().size() < frames)) {
            bool first = false;
            {
                std::lock_guard lock(mutex);
                first = !std::exchange(warnedFormat, true);
            }
            if (first) {
                report(CloudTranscriberError::badAudioFormat().what());
            }
            return;
        }
        if (frames == 0) {
            return;
        }
        // Makes a copy, so the queued send does not depend on the buffer's lifetime.
        QByteArray samples(reinterpret_cast<const char*>(buffer->int16Samples().data()),
                           static_cast<qsizetype>(frames * 2));
        ConnectionPtr target;
        qsizetype gap = 0;
        bool renewNow = false;
        {
            std::lock_guard lock(mutex);
            fedFrames += static_cast<std::int64_t>(frames);
            if (current && !current->endSent) {
                target = current;
                const Clock::TimePoint now = clock.uptime();
                // Checked only when audio arrives, so a run that is fed nothing does not renew.
                // The flag is set under the lock, so two feeding threads cannot both start a
                // renewal.
                if (!renewing && !stopped && now - target->openedAt > renewAfter) {
                    renewing = true;
                    renewNow = true;
                }
                if (!target->primed) {
                    target->primed = true;
                    // The time between the session reply and the first audio is filled with
                    // silence. A first buffer 0.25 s after the reply gives 4,000 frames; the clamp
                    // keeps the result between 0 and one message.
                    const auto waited = std::chrono::duration<double>(now - target->handshakeAt).count();
                    gap = std::clamp<qsizetype>(static_cast<qsizetype>(std::floor(waited * framesPerSecond)), 0,
                                                longestSilenceFrames);
                    // The service counts its time from the silence, so the offset gives it back.
                    // With an offset of 10 s and 4,000 frames of silence it becomes 9.75 s, and a
                    // word at 0.25 s of the stream still lands at 10 s.
                    target->assembler.setOffsetSeconds(target->assembler.offsetSeconds() -
                                                       static_cast<double>(gap) / framesPerSecond);
                }
            }
        }
        if (target) {
            onWorker([weak = weak_from_this(), target, gap, samples = std::move(samples)] {
                if (auto self = weak.lock()) {
                    self->send(target, gap, samples);
                }
            });
        }
        if (renewNow) {
            onWorker([weak = weak_from_this()] {
                if (auto self = weak.lock()) {
                    self->renew();
                }
            });
        }
    }

    // Main thread: no callback after this, sockets closed, the worker joined.
    void shutdown() {
        {
            std::lock_guard lock(mutex);
            // Set before the opens are cancelled below, so that their failure does not lead to
            // another reconnect.
            stopped = true;
            current = nullptr;
        }
        // The engine's destructor calls this again after the transcriber's; with the worker
        // already joined there is nothing left to do.
        if (!thread.isRunning()) {
            return;
        }
        // Blocks until the worker has run the function, so it must not be called on the worker,
        // which would wait for itself.
        QMetaObject::invokeMethod(
            &context,
            [this] {
                // The waits on a connection end with it: an open is answered as cancelled, a
                // drain as done, so no task of the transcriber stays suspended.
                const Failure cancelled = failure(platform::CancelledError());
                // Goes over a copy, so a callback that changes live cannot upset the loop.
                for (const ConnectionPtr& connection : std::set<ConnectionPtr>(live)) {
                    if (QWebSocket* socket = std::exchange(connection->socket, nullptr)) {
                        // Cut before abort(), so that the closing does not reach disconnected().
                        // This runs from the event loop and not from a signal of the socket, so it
                        // can be deleted at once.
                        socket->disconnect(&context);
                        socket->abort();
                        delete socket;
                    }
                    connection->phase = Connection::Phase::ended;
                    if (auto opened = std::exchange(connection->opened, nullptr)) {
                        opened(&cancelled);
                    }
                    for (auto& ended : std::exchange(connection->onEnded, {})) {
                        ended();
                    }
                }
                live.clear();
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

CloudTranscriber::CloudTranscriber(ListeningCredential credential, core::MuseMode mode, Clock& clock,
                                   std::filesystem::path workspace)
    : engine_(std::make_shared<Engine>(std::move(credential), mode, clock,
                                       workspace.empty() ? platform::Folders::workspace() : std::move(workspace))) {
    engine_->owner = this;
}

CloudTranscriber::~CloudTranscriber() {
    // Cleared before the shutdown: cancelling the opens can post reports, and these must find no
    // owner when the main thread gets to them.
    engine_->owner = nullptr;
    engine_->shutdown();
}

const ListeningCredential& CloudTranscriber::credential() const {
    return engine_->credential;
}

core::MuseMode CloudTranscriber::mode() const {
    return engine_->mode;
}

// Gathers the name, the data strings and the plain text of the HTML of each chosen cue. Cues on
// camera come first, then live ones that are not on camera, so no cue is picked twice; the others
// are left out.
std::vector<std::string> CloudTranscriber::cueKeywords(const std::filesystem::path& workspace) {
    const agent::Workspace store(workspace);
    const std::vector<agent::CueRecord> cues = store.cues();
    const std::set<std::string> onCamera = store.onCamera();
    // Points into cues, which therefore has to stay unchanged until the texts are gathered.
    std::vector<const agent::CueRecord*> picked;
    for (const agent::CueRecord& cue : cues) {
        if (onCamera.count(cue.id) > 0) {
            picked.push_back(&cue);
        }
    }
    for (const agent::CueRecord& cue : cues) {
        if (onCamera.count(cue.id) == 0 && cue.isLive()) {
            picked.push_back(&cue);
        }
    }
    std::vector<std::string> texts;
    for (const agent::CueRecord* cue : picked) {
        texts.push_back(cue->name);
        if (const std::optional<agent::JSONValue> data = store.cueData(cue->id)) {
            collectStrings(*data, texts);
        }
        if (const std::optional<std::string> html = store.cueHTML(cue->id)) {
            texts.push_back(core::MuseKeywords::plainText(*html));
        }
    }
    return core::MuseKeywords::pick(texts);
}

platform::Task<void> CloudTranscriber::start() {
    // Read on the calling thread before anything is opened, so the list is in place when the
    // handshake is built.
    const std::vector<std::string> hints = cueKeywords(engine_->workspace);
    {
        std::lock_guard lock(engine_->mutex);
        engine_->keywords = hints;
    }
    audioLog("Listening: " + std::to_string(hints.size()) + " keywords from the cues for Muse");
    std::weak_ptr<Engine> weak = engine_;
    // Named: g++ 12 mis-builds braced temporaries inside a co_await expression.
    platform::detail::PoolAwaiter<void> opened{
        [weak](std::function<void()> done, platform::detail::PoolResult<void>* out) {
            auto engine = weak.lock();
            if (!engine) {
                // Each path here fills out before it calls done(), as done() lets the waiting
                // coroutine go on and read the result.
                out->error = std::make_exception_ptr(platform::CancelledError());
                done();
                return;
            }
            engine->onWorker([weak, done, out] {
                auto engine = weak.lock();
                if (!engine) {
                    out->error = std::make_exception_ptr(platform::CancelledError());
                    done();
                    return;
                }
                engine->open([weak, done, out](Engine::ConnectionPtr connection, const Failure* error) {
                    if (auto engine = weak.lock(); engine && connection) {
                        // Adopted before done(), so by the time start() returns, feed() has a
                        // connection to send to.
                        engine->adopt(connection);
                        out->value = true;
                    } else {
                        // The error is null when the open worked but the engine has gone since;
                        // that counts as cancelled.
                        out->error = error ? error->error : std::make_exception_ptr(platform::CancelledError());
                    }
                    done();
                });
            });
        },
        {}};
    co_await opened;
}

void CloudTranscriber::feed(const AudioBufferPtr& buffer) {
    engine_->feed(buffer);
}

// Ends the run: audio fed from now on is not sent, and the call returns once the service has
// closed or the drain limit has passed. A second call finds no connection and returns at once, as
// does one made during a reconnect.
platform::Task<void> CloudTranscriber::finish() {
    Engine::ConnectionPtr connection;
    {
        std::lock_guard lock(engine_->mutex);
        // Set in the same lock that takes the connection: one that opens later sees the flag in
        // adopt() and is drained there.
        engine_->stopped = true;
        connection = std::exchange(engine_->current, nullptr);
    }
    if (!connection) {
        co_return;
    }
    std::weak_ptr<Engine> weak = engine_;
    platform::detail::PoolAwaiter<void> drained{
        [weak, connection](std::function<void()> done, platform::detail::PoolResult<void>* out) {
            auto engine = weak.lock();
            if (!engine) {
                // With the engine gone there is nothing left to drain, so this counts as done and
                // not, as in start(), as cancelled.
                out->value = true;
                done();
                return;
            }
            engine->onWorker([weak, connection, done, out] {
                auto engine = weak.lock();
                if (!engine) {
                    out->value = true;
                    done();
                    return;
                }
                // The drain is answered from connectionEnded(), or from shutdown() if the
                // transcriber goes first, so the coroutine is not left waiting.
                engine->drain(connection, [done, out] {
                    out->value = true;
                    done();
                });
            });
        },
        {}};
    co_await drained;
}

}  // namespace dorediz::listening
