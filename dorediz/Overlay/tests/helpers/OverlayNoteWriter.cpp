// Appends notes through the overlay host's own note writer, as many host processes would:
//
//   overlay-note-writer CHANNEL WRITER COUNT BACKLOG
//
// Each line is {"event": "overlay_host_degraded", "writer": WRITER, "seq": i, "pad": TEXT},
// TEXT being 150 characters that spell WRITER and i, so a torn or merged line shows. Before
// each append it waits while the file holds BACKLOG bytes or more, so a drain never meets
// more lines than it takes at once. Prints "ready", then "done" when every line is written.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/OverlayNotes.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: overlay-note-writer CHANNEL WRITER COUNT BACKLOG\n");
        return 2;
    }
    const std::string channel = argv[1];
    const int writer = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    const long backlog = std::atol(argv[4]);
    const std::string notes = dorediz::overlay::NotesFilePath(channel);
    std::puts("ready");
    std::fflush(stdout);
    for (int i = 0; i < count; ++i) {
        for (;;) {
            struct stat status {};
            if (::stat(notes.c_str(), &status) != 0 || status.st_size < backlog) {
                break;
            }
            ::usleep(200);  // a host process, not logic: it only waits for the reader
        }
        std::string pad;
        const std::string piece = std::to_string(writer) + ":" + std::to_string(i) + ";";
        while (pad.size() < 150) {
            pad += piece;
        }
        pad.resize(150);
        const nlohmann::json note = {
            {"event", "overlay_host_degraded"}, {"writer", writer}, {"seq", i}, {"pad", pad}};
        if (!dorediz::overlay::notes_detail::WriteNote(channel, note)) {
            std::fprintf(stderr, "overlay-note-writer: note %d not written\n", i);
            return 1;
        }
    }
    std::puts("done");
    std::fflush(stdout);
    return 0;
}
