/*
 * Runs a TLS WebSocket server on the loopback address that plays a scripted speech service and
 * records what clients do. One thread accepts connections and starts a serving thread for each,
 * which goes through the TLS handshake, the HTTP upgrade and then a loop of commands, frames and
 * timers. Callers steer it through queued replies, plays timed by audio received, a listener and
 * immediate commands; they watch it through connection records and JSON event lines. That shared
 * state is guarded by mutex_, which is released before network writes, and stopping_ ends the
 * loops.
 */
#include "tools/speech-standin/SpeechStandin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace dorediz::tools {

namespace {

using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t maxRequestBytes = 16 * 1024;
constexpr std::size_t maxFrameBytes = 16 * 1024 * 1024;
// Fits under maxFrameBytes but needs the 64-bit length form in frame().
constexpr std::size_t hugeBytes = 5 * 1024 * 1024;
// The longest a single wait() blocks, and so roughly how late an idle connection notices a command
// or a stop.
constexpr auto tick = std::chrono::milliseconds(10);

// Computes the Sec-WebSocket-Accept value: SHA-1 over the client's key and the protocol's fixed
// GUID, in Base64. The 20-byte digest becomes 28 characters and a terminating NUL, so 64 bytes are
// ample.
std::string acceptKey(const std::string& key) {
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    unsigned char out[64];
    const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

std::string lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// An unmasked server frame.
std::string frame(int opcode, const std::string& payload) {
    std::string out;
    // The high bit is FIN: each message leaves as one unfragmented frame.
    out += static_cast<char>(0x80 | opcode);
    const std::size_t n = payload.size();
    // The second byte holds lengths up to 125 itself; 126 announces two length bytes and 127
    // eight, high byte first. A payload of 300 bytes is written as 126, 1, 44, since 1 * 256 + 44
    // = 300.
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n < 65536) {
        out += static_cast<char>(126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            out += static_cast<char>((n >> shift) & 0xff);
        }
    }
    return out + payload;
}

// The code goes first in network order, so 1000 becomes 0x03 0xE8. A control frame may carry at
// most 125 bytes, which leaves 123 for the reason; a longer one is cut.
std::string closePayload(int code, const std::string& reason) {
    std::string out;
    out += static_cast<char>((code >> 8) & 0xff);
    out += static_cast<char>(code & 0xff);
    return out + reason.substr(0, 123);
}

}  // namespace

// One TLS connection, non-blocking underneath; every wait is a short poll so that stopping,
// commands and trickles are seen within a tick.
struct SpeechStandin::Link {
    SpeechStandin& owner;
    int fd;
    SSL* ssl = nullptr;
    // Decrypted bytes not yet consumed: first the HTTP request, then WebSocket frames. Both
    // parsers erase only what they have taken, so a partial frame stays for the next read.
    std::string input;

    // Sleeps for at most one tick. A timeout also counts as true, so callers retry their TLS call
    // rather than read readiness from the result.
    bool wait(short events) const {
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, static_cast<int>(tick.count())) >= 0;
    }
    // False when the connection failed or the stand-in stops.
    bool writeAll(const std::string& bytes) {
        std::size_t done = 0;
        // One limit for the whole write, not for each chunk, so a client that stops reading holds
        // the thread for about ten seconds at most.
        const auto limit = SteadyClock::now() + std::chrono::seconds(10);
        while (done < bytes.size()) {
            if (owner.stopping_ || SteadyClock::now() > limit) {
                return false;
            }
            const int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            const int error = SSL_get_error(ssl, n);
            // TLS may need to read before it can write, so the wait follows what OpenSSL asks for.
            // `done` stays put, and the retry passes the same bytes, as SSL_write requires.
            if (error == SSL_ERROR_WANT_WRITE) {
                wait(POLLOUT);
            } else if (error == SSL_ERROR_WANT_READ) {
                wait(POLLIN);
            } else {
                return false;
            }
        }
        return true;
    }
    // Reads what is there into `input`; false at the end of the stream or an error.
    bool readSome() {
        char chunk[16384];
        // Drains until OpenSSL has nothing more to give. Data already decrypted inside it would
        // not wake poll(), so stopping after one read could leave a frame unseen until new bytes
        // arrive.
        for (;;) {
            const int n = SSL_read(ssl, chunk, sizeof chunk);
            if (n > 0) {
                input.append(chunk, static_cast<std::size_t>(n));
                // A client frame's header takes at most 14 bytes (2, 8 of length, 4 of mask), so
                // the largest permitted frame still fits.
                if (input.size() > maxFrameBytes + 16) {
                    return false;
                }
                continue;
            }
            const int error = SSL_get_error(ssl, n);
            return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
        }
    }
    // Repeats SSL_accept on the non-blocking socket until it completes, waiting in the direction
    // it names. Any other error, a stop or ten seconds without completion gives false.
    bool handshakeTLS() {
        const auto limit = SteadyClock::now() + std::chrono::seconds(10);
        for (;;) {
            const int n = SSL_accept(ssl);
            if (n == 1) {
                return true;
            }
            const int error = SSL_get_error(ssl, n);
            if (owner.stopping_ || SteadyClock::now() > limit ||
                (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)) {
                return false;
            }
            wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
        }
    }
    // One whole frame from `input`: opcode, fin and the unmasked payload.
    std::optional<std::tuple<int, bool, std::string>> takeFrame(bool& bad) {
        // An empty result with `bad` still false means the frame is incomplete: `input` is
        // untouched and parsing starts over from its first byte next time.
        if (input.size() < 2) {
            return std::nullopt;
        }
        const auto b0 = static_cast<unsigned char>(input[0]);
        const auto b1 = static_cast<unsigned char>(input[1]);
        std::size_t at = 2;
        // The low seven bits are the length or a marker for a longer field; the top bit, tested
        // below, says the payload is masked.
        std::uint64_t length = b1 & 0x7f;
        if (length == 126 || length == 127) {
            const std::size_t bytes = length == 126 ? 2 : 8;
            if (input.size() < at + bytes) {
                return std::nullopt;
            }
            length = 0;
            for (std::size_t i = 0; i < bytes; ++i) {
                length = (length << 8) | static_cast<unsigned char>(input[at + i]);
            }
            at += bytes;
        }
        // Checked before the length is used in a sum, so a 64-bit length near the maximum cannot
        // wrap round and pass the size test that follows.
        if (length > maxFrameBytes || !(b1 & 0x80)) {
            bad = true;  // too long, or a client frame without a mask
            return std::nullopt;
        }
        // A masked payload of 5 bytes needs 2 + 4 + 5 = 11 bytes in all.
        if (input.size() < at + 4 + length) {
            return std::nullopt;
        }
        const std::string mask = input.substr(at, 4);
        std::string payload = input.substr(at + 4, length);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            // XOR with the four mask bytes in rotation restores the client's bytes.
            payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
        }
        input.erase(0, at + 4 + length);
        return std::make_tuple(b0 & 0x0f, (b0 & 0x80) != 0, std::move(payload));
    }
};

// Prepares TLS, the listening socket and the wake pipe, and starts the accept thread last, because
// that thread uses all three. Starting it earlier would also leave a joinable thread behind if a
// later step threw, and destroying one ends the process.
SpeechStandin::SpeechStandin(int port, const std::string& authority) : authority_(authority) {
    context_ = SSL_CTX_new(TLS_server_method());
    if (!context_ || SSL_CTX_use_certificate(context_, authority_.serverCertificate()) != 1 ||
        SSL_CTX_use_PrivateKey(context_, authority_.serverKey()) != 1) {
        throw std::runtime_error("speech-standin: no TLS context");
    }
    // Lets a retried SSL_write pass its data from another address, provided the content is the
    // same.
    SSL_CTX_set_mode(context_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t size = sizeof address;
    const int reuse = 1;
    if (listenFd_ >= 0) {
        // A port its starter just found free may still hold a closed connection's TIME_WAIT.
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    }
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
        SSL_CTX_free(context_);
        throw std::runtime_error("speech-standin: cannot listen on 127.0.0.1");
    }
    // With port 0 the system picks a free port; getsockname has put the real one into `address`,
    // and url() reports it.
    port_ = ntohs(address.sin_port);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(listenFd_);
        SSL_CTX_free(context_);
        throw std::runtime_error("speech-standin: no pipe");
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// Stops in dependency order: first the acceptor, so that no more threads are added, then the
// serving threads, and only then the descriptors and the TLS context they use.
SpeechStandin::~SpeechStandin() {
    stopping_ = true;
    // The acceptor sleeps without a timeout, so the flag alone would not wake it. The byte is not
    // read back, which keeps the pipe readable and later polls from sleeping.
    [[maybe_unused]] const ssize_t woken = ::write(wake_[1], "x", 1);
    acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Moved out so that the joins happen without the lock: serving threads need mutex_ to
        // record their end, and joining them while holding it would deadlock.
        threads.swap(threads_);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ::close(listenFd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    SSL_CTX_free(context_);
}

std::string SpeechStandin::url() const {
    return "wss://127.0.0.1:" + std::to_string(port_) + "/v1/asr/realtime";
}

// Queues replies for handshakes to come. Each first text message takes one from the front, so they
// go out in the order handshakes arrive, whichever connection that is; with none left, a
// default-constructed Reply is used.
void SpeechStandin::replyNext(std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    replies_.insert(replies_.end(), replies.begin(), replies.end());
}

void SpeechStandin::play(std::size_t connection, std::vector<Play> plays) {
    std::lock_guard lock(mutex_);
    auto& list = plays_[connection];
    list.insert(list.end(), plays.begin(), plays.end());
    // Sorted so that onAudio can stop at the first play not yet due; the stable sort keeps plays
    // with equal times in the order given.
    std::stable_sort(list.begin(), list.end(), [](const Play& a, const Play& b) { return a.atMs < b.atMs; });
}

void SpeechStandin::setCloseOnEnd(bool close) {
    std::lock_guard lock(mutex_);
    closeOnEnd_ = close;
}

// The listener is called on the connection's own thread, so several connections may be in it at
// once.
void SpeechStandin::setListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void SpeechStandin::sendNow(std::size_t connection, std::string text) {
    std::lock_guard lock(mutex_);
    // The command waits for the connection's loop, which performs it on its own thread, so a
    // connection's TLS object is used by one thread only. The time and code here are fillers that
    // a send does not read.
    commands_[connection].push_back({0, Play::Kind::send, std::move(text), 1000, {}});
}

void SpeechStandin::closeNow(std::size_t connection, int code, std::string reason) {
    std::lock_guard lock(mutex_);
    commands_[connection].push_back({0, Play::Kind::close, {}, code, std::move(reason)});
}

void SpeechStandin::dropNow(std::size_t connection) {
    std::lock_guard lock(mutex_);
    commands_[connection].push_back({0, Play::Kind::drop, {}, 1000, {}});
}

// Returns a copy taken under the lock; later changes do not show in it.
std::vector<SpeechStandin::Connection> SpeechStandin::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::size_t SpeechStandin::connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

std::vector<std::string> SpeechStandin::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void SpeechStandin::onEvent(std::function<void()> added) {
    std::lock_guard lock(mutex_);
    eventAdded_ = std::move(added);
}

// Appends the line and tells the observer while mutex_ is held, so the callback must not wait for
// another thread that needs this class's locked methods. Code here calls event() only after
// releasing the lock.
void SpeechStandin::event(std::string line) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(line));
    if (eventAdded_) {
        eventAdded_();
    }
}

void SpeechStandin::acceptLoop() {
    while (!stopping_) {
        // Asleep until a connection comes or the stand-in stops: no tick while nobody listens.
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // An interrupted poll or a wake-up without a connection goes back to the loop condition,
        // where a stop is noticed.
        if (::poll(p, 2, -1) <= 0 || !(p[0].revents & POLLIN)) {
            continue;
        }
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        // The record is added before the thread starts, under one lock, so serve() finds its entry
        // at `index`.
        std::lock_guard lock(mutex_);
        const std::size_t index = connections_.size();
        connections_.emplace_back();
        threads_.emplace_back([this, index, fd] { serve(index, fd); });
    }
}

// Serves one connection from TLS handshake to close on its own thread. The lambdas share the local
// state below, which needs no lock because no other thread sees it.
void SpeechStandin::serve(std::size_t index, int fd) {
    Link link{*this, fd, nullptr, {}};
    link.ssl = SSL_new(context_);
    SSL_set_fd(link.ssl, fd);
    // Looks the entry up afresh under the lock each time: a new connection may make the vector
    // reallocate, so a reference kept across unlocks could dangle.
    const auto record = [&](const std::function<void(Connection&)>& change) {
        std::lock_guard lock(mutex_);
        change(connections_[index]);
    };
    event(Json{{"event", "connection"}, {"connection", index}}.dump());
    bool cut = false;        // dropped without a close frame
    bool closing = false;    // our close frame went out; waiting for the client's
    std::optional<SteadyClock::time_point> closingSince;
    const auto sendClose = [&](int code, const std::string& reason) {
        // Recorded before the write, so the event precedes any answer the client gives to the
        // frame.
        event(Json{{"event", "close"}, {"connection", index}, {"code", code}, {"reason", reason}}.dump());
        link.writeAll(frame(8, closePayload(code, reason)));
        closing = true;
        closingSince = SteadyClock::now();
    };
    // The handshake trickle: bytes still to go, one a second.
    std::string trickle;
    SteadyClock::time_point nextTrickle{};
    std::size_t audioBytes = 0;
    std::size_t nextPlay = 0;
    std::string message;
    int messageOpcode = 0;
    bool handshakeSeen = false;

    const auto perform = [&](const Play& play) {
        switch (play.kind) {
            case Play::Kind::send:
                event(Json{{"event", "send"}, {"connection", index}, {"text", play.text}}.dump());
                link.writeAll(frame(1, play.text));
                break;
            case Play::Kind::close:
                sendClose(play.code, play.reason);
                break;
            case Play::Kind::drop:
                event(Json{{"event", "drop"}, {"connection", index}}.dump());
                // Only marks the connection; the main loop then ends without a close frame or a
                // TLS shutdown.
                cut = true;
                break;
            case Play::Kind::huge: {
                event(Json{{"event", "huge"}, {"connection", index}, {"bytes", hugeBytes}}.dump());
                std::string text = R"({"type":"transcript","transcript":")";
                // Pads the message to exactly hugeBytes: the opening is 35 bytes and the ending 2,
                // so 5242880 - 37 = 5242843 letters go between.
                text.append(hugeBytes - text.size() - 2, 'a');
                text += "\"}";
                link.writeAll(frame(1, text));
                break;
            }
        }
    };
    const auto onText = [&](const std::string& text) {
        // The first text message is taken as the handshake whatever it contains; if it is not JSON
        // it still uses up a reply, with just the raw text recorded.
        if (!handshakeSeen) {
            handshakeSeen = true;
            const Json parsed = Json::parse(text, nullptr, false);
            Reply reply;
            {
                std::lock_guard lock(mutex_);
                Connection& c = connections_[index];
                c.handshakeSeen = true;
                c.handshake = text;
                if (parsed.is_object()) {
                    const auto field = [&](const char* key) {
                        const auto it = parsed.find(key);
                        return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
                    };
                    c.encoding = field("audioEncoding");
                    c.model = field("model");
                    c.mode = field("mode");
                    c.partialMode = field("partialMode");
                    if (const auto a = parsed.find("authorization"); a != parsed.end() && a->is_object()) {
                        if (const auto t = a->find("accessToken"); t != a->end() && t->is_string()) {
                            c.token = t->get<std::string>();
                        }
                    }
                    if (const auto k = parsed.find("keywords"); k != parsed.end() && k->is_array()) {
                        // Engaged even for an empty array, so "no keywords field" and "an empty
                        // list" can be told apart. Entries that are not strings are kept as their
                        // JSON text, 5 as "5".
                        c.keywords.emplace();
                        for (const Json& word : *k) {
                            c.keywords->push_back(word.is_string() ? word.get<std::string>() : word.dump());
                        }
                    }
                }
                if (!replies_.empty()) {
                    reply = replies_.front();
                    replies_.pop_front();
                }
                c.sessionSent = reply.kind == Reply::Kind::session || reply.kind == Reply::Kind::trickle;
            }
            Json seen{{"event", "handshake"}, {"connection", index}, {"json", parsed.is_object()}};
            if (parsed.is_object()) {
                // Only these fields are copied into the event. The access token is left out;
                // `bearer` merely says whether the raw text has a value starting with that word.
                for (const char* key : {"audioEncoding", "model", "mode", "partialMode", "keywords"}) {
                    if (parsed.contains(key)) {
                        seen[key] = parsed[key];
                    }
                }
                seen["bearer"] = text.find("\"Bearer ") != std::string::npos;
            }
            event(seen.dump());
            const std::string session = Json{{"sessionId", "standin-" + std::to_string(index)}}.dump();
            switch (reply.kind) {
                case Reply::Kind::session:
                    link.writeAll(frame(1, session));
                    break;
                case Reply::Kind::error:
                    link.writeAll(frame(1, Json{{"type", "error"}, {"message", reply.text}}.dump()));
                    break;
                case Reply::Kind::other:
                    link.writeAll(frame(1, reply.text));
                    break;
                case Reply::Kind::silence:
                    break;
                case Reply::Kind::trickle:
                    // The loop sends this frame one byte a second. For connection 0 the JSON is 25
                    // bytes and the header 2, so the 27th byte leaves about 26 seconds after the
                    // first.
                    trickle = frame(1, session);
                    nextTrickle = SteadyClock::now();
                    break;
            }
            return;
        }
        const Json parsed = Json::parse(text, nullptr, false);
        if (parsed.is_object() && parsed.value("type", "") == "endStream") {
            bool close = false;
            {
                std::lock_guard lock(mutex_);
                connections_[index].endStream = true;
                // Copied under the lock and acted on later, since sendClose() takes the lock
                // itself through event().
                close = closeOnEnd_;
            }
            event(Json{{"event", "endStream"}, {"connection", index}, {"audioBytes", audioBytes}}.dump());
            if (close && !closing) {
                sendClose(1000, "");
            }
        }
    };
    const auto onAudio = [&](const std::string& audio) {
        audioBytes += audio.size();
        // True for an empty message as well, as all_of holds for an empty range.
        const bool silent = std::all_of(audio.begin(), audio.end(), [](char c) { return c == 0; });
        std::vector<Play> due;
        Listener listener;
        {
            std::lock_guard lock(mutex_);
            Connection& c = connections_[index];
            c.audioBytes = audioBytes;
            c.audioMessages.emplace_back(audio.size(), silent);
            const auto& plays = plays_[index];
            // 16 kHz 16-bit mono audio is 32 bytes a millisecond, so play times follow audio
            // received, not the clock: after 3200 bytes, plays up to 100 ms are due.
            const auto ms = static_cast<std::int64_t>(audioBytes / 32);
            for (; nextPlay < plays.size() && plays[nextPlay].atMs <= ms; ++nextPlay) {
                due.push_back(plays[nextPlay]);
            }
            // Copied so that it can be called without the lock; a listener may then use sendNow()
            // and the other methods that take it.
            listener = listener_;
        }
        if (listener) {
            for (std::string& text : listener(index, audio)) {
                due.push_back({0, Play::Kind::send, std::move(text), 1000, {}});
            }
        }
        for (const Play& play : due) {
            // Tested before each play, because one in this batch may itself close or drop the
            // connection; those after it are skipped.
            if (!cut && !closing) {
                perform(play);
            }
        }
    };

    bool alive = link.handshakeTLS();
    // The HTTP upgrade.
    if (alive) {
        const auto limit = SteadyClock::now() + std::chrono::seconds(10);
        std::size_t end = std::string::npos;
        while (alive && (end = link.input.find("\r\n\r\n")) == std::string::npos) {
            // The size is tested between reads, so a request without an end is given up once it
            // passes the limit, or after ten seconds of trickling.
            if (stopping_ || SteadyClock::now() > limit || link.input.size() > maxRequestBytes) {
                alive = false;
                break;
            }
            link.wait(POLLIN);
            alive = link.readSome();
        }
        if (alive) {
            const std::string head = link.input.substr(0, end);
            // Bytes after the blank line stay in `input`, as they may already belong to the first
            // frame.
            link.input.erase(0, end + 4);
            std::string key;
            std::size_t at = 0;
            for (std::size_t next; (next = head.find("\r\n", at)) != std::string::npos || at < head.size();
                 at = next == std::string::npos ? head.size() : next + 2) {
                const std::string line = head.substr(at, next == std::string::npos ? std::string::npos : next - at);
                if (at == 0) {
                    // The path lies between the first two spaces: in "GET /v1/asr/realtime
                    // HTTP/1.1" they are at 3 and 20, giving 16 characters. It is recorded, not
                    // checked.
                    const std::size_t a = line.find(' ');
                    const std::size_t b = line.find(' ', a + 1);
                    const std::string path = a == std::string::npos ? "" : line.substr(a + 1, b - a - 1);
                    record([&](Connection& c) { c.path = path; });
                } else if (const std::size_t colon = line.find(':'); colon != std::string::npos &&
                                                                     lower(line.substr(0, colon)) == "sec-websocket-key") {
                    key = line.substr(colon + 1);
                    // A value of spaces only ends up empty: the first erase removes everything,
                    // and npos + 1 in the second wraps to 0. An empty key refuses the upgrade.
                    key.erase(0, key.find_first_not_of(' '));
                    key.erase(key.find_last_not_of(' ') + 1);
                }
                if (next == std::string::npos) {
                    break;
                }
            }
            alive = !key.empty() &&
                    link.writeAll("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                  "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                  acceptKey(key) + "\r\n\r\n");
        }
    }
    while (alive && !stopping_ && !cut) {
        std::vector<Play> commands;
        {
            std::lock_guard lock(mutex_);
            // Takes the whole batch and releases the lock, which perform() needs for its events.
            commands.swap(commands_[index]);
        }
        for (const Play& command : commands) {
            perform(command);
        }
        if (cut) {
            break;
        }
        if (!trickle.empty() && SteadyClock::now() >= nextTrickle) {
            alive = link.writeAll(trickle.substr(0, 1));
            trickle.erase(0, 1);
            nextTrickle = SteadyClock::now() + std::chrono::seconds(1);
        }
        // A client that never answers our close frame is given two seconds before the connection
        // ends anyway.
        if (closing && SteadyClock::now() - *closingSince > std::chrono::seconds(2)) {
            break;
        }
        link.wait(POLLIN);
        // What came before an end of stream still counts (a close frame, say).
        const bool more = link.readSome();
        bool bad = false;
        while (alive && !cut) {
            auto taken = link.takeFrame(bad);
            if (!taken) {
                break;
            }
            auto& [opcode, fin, payload] = *taken;
            if (opcode == 8) {
                // The first two payload bytes are the code, high byte first: 0x03 0xE8 is 1000.
                // 1005 is the protocol's value for a close frame that carries no code.
                const int code = payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) |
                                                           static_cast<unsigned char>(payload[1])
                                                     : 1005;
                record([&](Connection& c) { c.clientCloseCode = code; });
                event(Json{{"event", "clientClose"}, {"connection", index}, {"code", code}}.dump());
                // Answers a close the client began by echoing its code; if ours went out first,
                // this frame is already the answer.
                if (!closing) {
                    link.writeAll(frame(8, payload.substr(0, 2)));
                }
                alive = false;
            } else if (opcode == 9) {
                link.writeAll(frame(10, payload));
            } else if (opcode == 1 || opcode == 2 || opcode == 0) {
                // Opcode 0 continues the message begun by the last text or data frame. Pings
                // handled above leave `message` alone, so they may come between its fragments.
                if (opcode != 0) {
                    messageOpcode = opcode;
                    message.clear();
                }
                message += payload;
                // Limits the assembled message too, since many small fragments could otherwise
                // grow past what one frame may hold.
                if (message.size() > maxFrameBytes) {
                    bad = true;
                    break;
                }
                if (fin) {
                    if (messageOpcode == 1) {
                        onText(message);
                    } else {
                        onAudio(message);
                    }
                    message.clear();
                }
            }
        }
        if (bad) {
            sendClose(1009, "too big");
            alive = false;
        }
        // The end of the stream takes effect only here, after the complete frames already read
        // have been handled.
        alive = alive && more;
    }
    if (!cut) {
        // Sends TLS's own closing notice; a dropped connection skips it, so the client sees the
        // stream break off.
        SSL_shutdown(link.ssl);
    }
    ::shutdown(fd, SHUT_RDWR);
    // SSL_set_fd leaves ownership of the descriptor with the caller, so it is closed separately.
    SSL_free(link.ssl);
    ::close(fd);
    // Set before the event, so whoever reacts to "ended" finds the record already complete.
    record([&](Connection& c) { c.ended = true; });
    event(Json{{"event", "ended"}, {"connection", index}, {"audioBytes", audioBytes}}.dump());
}

}  // namespace dorediz::tools
