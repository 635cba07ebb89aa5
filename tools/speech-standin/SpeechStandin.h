#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/google-standin/TestAuthority.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace dorediz::tools {

// The streaming speech service over WebSockets (wss) on 127.0.0.1, with a test authority of its
// own. Each connection's first text message is the handshake: it is checked and recorded, then
// answered with the next scripted reply (a session reply unless told otherwise). Binary
// messages are audio (16 kHz mono 16-bit): their bytes are counted, the priming zeros too, and
// the scripted plays of that connection go out as the audio reaches their time. Plays and
// faults are keyed to milliseconds of audio received on the connection (32 bytes a
// millisecond). Everything it sees is kept as events, one JSON object each.
class SpeechStandin {
  public:
    // How a handshake is answered.
    struct Reply {
        enum class Kind {
            session,  // {"sessionId": "standin-N"}
            error,    // {"type": "error", "message": text}
            other,    // text as given
            silence,  // nothing at all
            trickle,  // {"sessionId": …} one byte a second
        };
        Kind kind = Kind::session;
        std::string text;
    };

    // Something the service does once a connection has received `atMs` of audio.
    struct Play {
        enum class Kind {
            send,   // the text as one text message
            close,  // a close frame with code and reason, then the end
            drop,   // the connection cut without a close frame
            huge,   // a 5 MiB text message
        };
        std::int64_t atMs = 0;
        Kind kind = Kind::send;
        std::string text;
        int code = 1000;
        std::string reason;
    };

    // What one connection brought, in the order connections were accepted.
    struct Connection {
        std::string path;
        bool handshakeSeen = false;
        std::string handshake;  // the raw text; it holds the token
        std::string token;      // "authorization.accessToken"
        std::string encoding;
        std::string model;
        std::string mode;
        std::string partialMode;
        std::optional<std::vector<std::string>> keywords;
        bool sessionSent = false;
        std::size_t audioBytes = 0;
        // Each binary message: its size and whether every byte was zero.
        std::vector<std::pair<std::size_t, bool>> audioMessages;
        bool endStream = false;
        std::optional<int> clientCloseCode;  // the client's close frame
        bool ended = false;
    };

    // Called with each audio message of a connection (on its thread); the texts it returns go
    // out as text messages. For a recogniser behind the stand-in.
    using Listener = std::function<std::vector<std::string>(std::size_t connection,
                                                            const std::string& audio)>;

    // Listens on 127.0.0.1:PORT, any free port for 0, serving with the authority of
    // `authority` (a TestAuthority::serverPEM(); empty makes one).
    explicit SpeechStandin(int port = 0, const std::string& authority = {});
    ~SpeechStandin();
    SpeechStandin(const SpeechStandin&) = delete;
    SpeechStandin& operator=(const SpeechStandin&) = delete;

    // "wss://127.0.0.1:PORT/v1/asr/realtime"
    std::string url() const;
    const std::string& caPEM() const { return authority_.caPEM(); }

    // Replies for the next handshakes, in order; after them, session replies.
    void replyNext(std::vector<Reply> replies);
    // Plays for the connection with this index (0 = the first accepted).
    void play(std::size_t connection, std::vector<Play> plays);
    // Whether the service closes a connection with 1000 once it got the end of stream
    // (default true); false lets the client's own wait run out.
    void setCloseOnEnd(bool close);
    void setListener(Listener listener);
    // Called (on a connection's thread) after each event is added.
    void onEvent(std::function<void()> added);

    // At once, on a connection that is open.
    void sendNow(std::size_t connection, std::string text);
    void closeNow(std::size_t connection, int code, std::string reason);
    void dropNow(std::size_t connection);

    std::vector<Connection> connections() const;
    std::size_t connectionCount() const;
    // One JSON object per event, oldest first; tokens never appear in them.
    std::vector<std::string> events() const;

  private:
    struct Link;
    void acceptLoop();
    void serve(std::size_t index, int fd);
    void event(std::string line);

    TestAuthority authority_;
    SSL_CTX* context_ = nullptr;
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};  // ends the accept loop's wait, which has no timeout
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::deque<Reply> replies_;
    std::map<std::size_t, std::vector<Play>> plays_;
    std::map<std::size_t, std::vector<Play>> commands_;  // for sendNow, closeNow, dropNow
    bool closeOnEnd_ = true;
    Listener listener_;
    std::function<void()> eventAdded_;
    std::vector<Connection> connections_;
    std::vector<std::string> events_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace dorediz::tools
