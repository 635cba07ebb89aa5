// A peer process that plays the overlay renderer for the compositing tests: it owns a frame
// channel, paints a card (OverlayCard) and keeps its heartbeat fresh.
//
//   overlay-card-peer PATH WIDTH HEIGHT X Y CARD_WIDTH CARD_HEIGHT
//       Publishes the page with the card, prints "ready PID", then reads commands from stdin:
//       "move X Y" publishes the card at a new place with the changed rectangle as damage,
//       "empty" publishes a transparent page; each prints "published". "quit" or the end of
//       stdin ends it. The heartbeat is renewed every 250 ms meanwhile.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/tests/helpers/OverlayCard.h"

using namespace dorediz::core;

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: overlay-card-peer PATH WIDTH HEIGHT X Y CARD_WIDTH CARD_HEIGHT\n");
        return 2;
    }
    const std::int64_t width = std::atoll(argv[2]);
    const std::int64_t height = std::atoll(argv[3]);
    testing::OverlayCard card{
        {std::atoll(argv[4]), std::atoll(argv[5]), std::atoll(argv[6]), std::atoll(argv[7])}};
    OverlayFrameWriter writer(argv[1], width, height, 1000);
    const auto stride = static_cast<std::size_t>(width * 4);
    writer.publish(card.page(width, height).data(), stride);
    std::printf("ready %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);

    std::string pending;
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 250) <= 0) {
            writer.heartbeat(std::chrono::system_clock::now());
            continue;
        }
        char chunk[256];
        const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count <= 0) {
            return 0;
        }
        pending.append(chunk, static_cast<std::size_t>(count));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::istringstream line(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string command;
            line >> command;
            if (command == "quit") {
                return 0;
            }
            if (command == "move") {
                const OverlayPixelRect before = card.rect;
                line >> card.rect.x >> card.rect.y;
                writer.publish(card.page(width, height).data(), stride,
                               before.unionWith(card.rect));
            } else if (command == "empty") {
                card.rect = {};
                writer.publish(card.page(width, height).data(), stride);
            } else {
                continue;
            }
            std::printf("published\n");
            std::fflush(stdout);
        }
    }
}
