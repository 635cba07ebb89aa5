/*
 * Performs GET requests on the main thread through one shared network manager, following redirects
 * by hand so that each new address is checked before anything is sent to it. Every hop gets its
 * own ExchangeWatch and BodySink, shared between the coroutine and the reply's signal handlers:
 * the handlers report activity and drain the body while the coroutine waits. Once the wait ends,
 * the order of the checks matters: cancellation and timeout first, then the size limit, then
 * connection errors, then redirects, and only then is the body handed out.
 */
#include "DoredizAgent/Google/GoogleTransport.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <fmt/format.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <new>
#include <memory>
#include <mutex>

#include "DoredizAgent/Google/GoogleAPIError.h"
#include "DoredizAgent/Transport/ExchangeWatch.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/NetworkReply.h"

namespace dorediz::agent {

using platform::CancelledError;
using platform::CancelSource;
using platform::CancelToken;
using platform::Clock;
using platform::Task;

namespace {

// One block of a body of unknown length, mapped straight from the kernel so that letting it
// go hands the memory back at once (a heap block would stay resident until the heap shrinks).
class Block {
  public:
    static constexpr std::size_t size = 4 << 20;

    Block() {
        void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) {
            throw std::bad_alloc();
        }
        data_ = static_cast<char*>(at);
    }
    ~Block() {
        if (data_) {
            ::munmap(data_, size);
        }
    }
    // The source gives up its pointer, so its destructor skips munmap; otherwise the same mapping
    // would be released twice.
    Block(Block&& other) noexcept : data_(std::exchange(other.data_, nullptr)), used_(other.used_) {}
    Block& operator=(Block&&) = delete;

    // Points at the first unused byte. The caller may write at most room() bytes there and must
    // then report them through filled().
    char* free() { return data_ + used_; }
    std::size_t room() const { return size - used_; }
    void filled(std::size_t n) { used_ += n; }
    std::string_view bytes() const { return {data_, used_}; }

  private:
    char* data_ = nullptr;
    std::size_t used_ = 0;
};

// The body as it streams in, never past the limit. With a known length it fills one buffer of
// that size; otherwise it fills blocks that are joined once at the end and let go one by one,
// so the peak stays near the body's size instead of the two or three times of a growing buffer.
class BodySink {
  public:
    explicit BodySink(std::int64_t limit) : limit_(limit) {}

    // False when the answer announces more than the limit.
    bool expect(std::int64_t length) {
        if (length > limit_) {
            over_ = true;
            return false;
        }
        // The single buffer is chosen only while nothing has been read. Switching later would
        // leave the earlier bytes in the blocks, which finish() ignores once the length is known.
        // An announced length of 0 stays with the blocks.
        if (length > 0 && size_ == 0) {
            whole_.reserve(static_cast<std::size_t>(length));
            known_ = true;
        }
        return true;
    }

    // Reads what the reply holds; false once the body went past the limit.
    bool take(QNetworkReply& reply) {
        if (over_) {
            return false;
        }
        for (qint64 available = reply.bytesAvailable(); available > 0;
             available = reply.bytesAvailable()) {
            // Checked before reading, so the excess is never stored: with a limit of 10 and 8
            // bytes held, 3 more available ends the body at 8 and marks it as over.
            if (size_ + available > limit_) {
                over_ = true;
                return false;
            }
            qint64 got = 0;
            if (known_) {
                const std::size_t at = whole_.size();
                // Grows the string to give read() room, then cuts it back to what really arrived;
                // a failed read returns -1 and counts as 0 bytes.
                whole_.resize(at + static_cast<std::size_t>(available));
                got = reply.read(whole_.data() + at, available);
                whole_.resize(at + static_cast<std::size_t>(std::max<qint64>(got, 0)));
            } else {
                if (blocks_.empty() || blocks_.back().room() == 0) {
                    blocks_.emplace_back();
                }
                Block& block = blocks_.back();
                // A read never crosses a block's end. With 3 MiB used and 2 MiB available, this
                // pass takes 1 MiB and the next opens a new block for the rest.
                const qint64 want = std::min<qint64>(available, static_cast<qint64>(block.room()));
                got = reply.read(block.free(), want);
                block.filled(static_cast<std::size_t>(std::max<qint64>(got, 0)));
            }
            // Without this, a read that yields nothing while bytes are still reported would loop
            // forever.
            if (got <= 0) {
                break;
            }
            size_ += got;
        }
        return true;
    }

    bool over() const { return over_; }

    // Hands the body over and empties the sink, so it is meant for one call at the end. An empty
    // body comes back as an empty string.
    std::string finish() {
        if (known_ || blocks_.empty()) {
            return std::move(whole_);
        }
        std::string out;
        out.reserve(static_cast<std::size_t>(size_));
        while (!blocks_.empty()) {
            out.append(blocks_.front().bytes());
            // Each block is unmapped as soon as it has been copied, before the next one is
            // appended.
            blocks_.pop_front();
        }
        return out;
    }

  private:
    std::int64_t limit_;
    std::int64_t size_ = 0;
    bool known_ = false;
    bool over_ = false;
    std::string whole_;
    std::deque<Block> blocks_;
};

// Plain http only where nothing can listen in between.
bool allowedURL(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == "https") {
        return true;
    }
    if (scheme != "http") {
        return false;
    }
    QHostAddress address;
    if (address.setAddress(url.host())) {
        return address.isLoopback();
    }
    return url.host().compare("localhost", Qt::CaseInsensitive) == 0;
}

// Missing ports are filled in from the scheme, so https with no port and https with port 443 count
// as the same origin, while http and https on one host do not.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    const int defaultA = a.scheme().compare("https", Qt::CaseInsensitive) == 0 ? 443 : 80;
    const int defaultB = b.scheme().compare("https", Qt::CaseInsensitive) == 0 ? 443 : 80;
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultA) == b.port(defaultB);
}

// Other 3xx answers, such as 304, are returned to the caller like any ordinary status.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Deleted from the event loop: the reply may still be inside its own signal when we let go.
struct LaterDelete {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Gives the address for error messages, without the user info and query, which may carry
// credentials.
std::string shown(const QUrl& url) {
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toStdString();
}

}  // namespace

std::optional<std::string> GoogleRequest::header(std::string_view name) const {
    // Searched from the back, so the last of several equal names wins. That matches get(), where a
    // later setRawHeader replaces an earlier one. Names compare without regard to case, as HTTP
    // asks.
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        if (QByteArray::fromStdString(it->first).compare(
                QByteArray(name.data(), static_cast<qsizetype>(name.size())),
                Qt::CaseInsensitive) == 0) {
            return it->second;
        }
    }
    return std::nullopt;
}

GoogleBodyTooLarge::GoogleBodyTooLarge(std::int64_t limit)
    : std::runtime_error(fmt::format("the answer was larger than {} bytes", limit)),
      limit_(limit) {}

QNetworkAccessManager& GoogleTransport::session() {
    platform::MainThread::assertCurrent("GoogleTransport::session");
    // The application owns the manager and deletes it; the QPointer then turns null, so a call
    // under a new application builds a fresh one instead of using a dangling pointer.
    static QPointer<QNetworkAccessManager> shared;
    if (!shared) {
        shared = new QNetworkAccessManager(QCoreApplication::instance());
        shared->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        HTTP::endWithApplication(shared.data());
    }
    return *shared;
}

// The clock is held by reference across suspensions and must outlive the task. Statuses such as
// 404 are returned as answers; exceptions are for refused addresses, cancellation, timeouts,
// oversized bodies and broken exchanges.
Task<GoogleResponse> GoogleTransport::get(GoogleRequest request, Clock& clock,
                                          Clock::Duration idle) {
    platform::MainThread::assertCurrent("GoogleTransport::get");
    const std::int64_t limit = request.maxBodyBytes.value_or(anyBodyLimit);
    const QUrl first = request.url;
    QUrl url = request.url;
    auto headers = request.headers;
    const CancelToken cancel = request.cancel;

    for (int hop = 0;; ++hop) {
        // Runs on every hop, so a redirect from https to plain http on another machine is refused
        // before a connection is made.
        if (!allowedURL(url)) {
            throw NetworkError(0, "refused to send to " + shown(url) +
                                      ": only https, or http to this machine");
        }
        cancel.throwIfCancelled();
        // Compared with the first address, not the previous hop. The header is erased from the
        // copy for good: going from A to B and back to A sends no Authorization on the last hop.
        if (!sameOrigin(url, first)) {
            std::erase_if(headers, [](const auto& h) {
                return QByteArray::fromStdString(h.first).compare("Authorization",
                                                                  Qt::CaseInsensitive) == 0;
            });
        }

        QNetworkRequest q(url);
        q.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
        // With these set to manual, cookies are neither sent nor stored and cached credentials are
        // not reused, although all requests share one manager.
        q.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        q.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        q.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        q.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        for (const auto& [name, value] : headers) {
            q.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        }

        // Both are shared pointers because the handlers stay connected until the event loop
        // deletes the reply, which can be after this coroutine's frame has gone. A fresh watch
        // also starts the idle time anew on each hop.
        auto watch = std::make_shared<ExchangeWatch>(clock, idle, std::nullopt, cancel);
        auto sink = std::make_shared<BodySink>(limit);
        std::unique_ptr<QNetworkReply, LaterDelete> reply(session().get(q));
        QNetworkReply* r = reply.get();
        // Qt keeps at most this much unread, so a body never piles up beside ours.
        r->setReadBufferSize(1 << 20);
        // Called from within the reply's own signals, so the abort is queued; a direct abort would
        // emit finished in the middle of the handler. By the time it runs the reply may have
        // ended, hence the check, and with r as context the call is dropped if r is deleted first.
        auto stop = [r] {
            QMetaObject::invokeMethod(
                r,
                [r] {
                    if (r->isRunning()) {
                        r->abort();
                    }
                },
                Qt::QueuedConnection);
        };
        QObject::connect(r, &QNetworkReply::metaDataChanged, r, [r, watch, sink, stop] {
            watch->touch();
            const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
            // An announced length over the limit stops the exchange here, without waiting for the
            // body to reach that size.
            if (length.isValid() && !sink->expect(length.toLongLong())) {
                stop();
            }
        });
        QObject::connect(r, &QNetworkReply::readyRead, r, [r, watch, sink, stop] {
            watch->touch();
            if (!sink->take(*r)) {
                stop();
            }
        });
        QObject::connect(r, &QNetworkReply::downloadProgress, r, [watch] { watch->touch(); });
        watch->start();

        bool cancelled = false;
        try {
            co_await platform::awaitReply(r, watch->token());
        } catch (const CancelledError&) {
            // Only noted here, so that the watch is stopped before either error is thrown.
            cancelled = true;
        }
        watch->stop();
        if (cancelled) {
            // When the idle time ran out and the caller cancelled as well, the caller's
            // cancellation wins.
            if (watch->timedOut() && !cancel.isCancelled()) {
                throw platform::TimeoutError();
            }
            throw CancelledError();
        }
        // Has to come before the reply's error is looked at: the abort from stop() leaves an error
        // on the reply, and an oversized body would pass for a network failure.
        if (sink->over()) {
            throw GoogleBodyTooLarge(limit);
        }

        const QVariant statusAttribute = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
        const QNetworkReply::NetworkError error = r->error();
        if (error == QNetworkReply::NoError && status <= 0) {
            throw GoogleAPIError::badResponse("an HTTP response");
        }
        // Below 200 the connection itself failed; from 201 up Qt names an HTTP status.
        if (status <= 0 || (error != QNetworkReply::NoError && static_cast<int>(error) < 201)) {
            throw NetworkError(static_cast<int>(error), r->errorString().toStdString());
        }
        // Picks up bytes that arrived after the last readyRead, which would otherwise be missing
        // from the end of the body.
        if (!sink->take(*r)) {
            throw GoogleBodyTooLarge(limit);
        }

        const QByteArray location = r->rawHeader("Location");
        // A redirect status without a Location cannot be followed and is returned as it stands.
        if (isRedirect(status) && !location.isEmpty()) {
            // Hop 0 is the original request, so exactly maxRedirects redirects are followed before
            // this throws.
            if (hop >= maxRedirects) {
                throw NetworkError(0, "too many redirects from " + shown(first));
            }
            // A relative Location such as /next keeps the scheme and host of the current hop, not
            // those of the first address.
            url = url.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
            continue;
        }
        // The address returned is that of the last hop, after any redirects.
        co_return GoogleResponse{status, sink->finish(), url};
    }
}

// The returned function keeps a reference to the clock, so the clock must outlive both it and the
// tasks it starts.
GoogleFetch GoogleTransport::fetch(Clock& clock, Clock::Duration idle) {
    return [&clock, idle](GoogleRequest request) { return get(std::move(request), clock, idle); };
}

}  // namespace dorediz::agent
