#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tools/google-standin/GoogleStandin.h"

namespace dorediz::tools {

// Slides v1 presentations and page thumbnails, and Sheets v4 spreadsheets and
// values:batchGet, as routes of a GoogleStandin. Resources are JSON text in Google's shapes;
// answers are cut by the request's field mask. Thumbnails answer a content URL on the second
// origin, which serves the picture only to requests without a token. Every route counts the
// requests it is answering, can be held shut or slowed, and the thumbnail route takes
// scripted answers per page and a refusal of its n-th answer.
class SlidesSheetsStandin {
  public:
    enum class Route { presentation, thumbnail, content, spreadsheet, values };

    // Adds the routes to `standin`, which must outlive this.
    explicit SlidesSheetsStandin(GoogleStandin& standin);
    ~SlidesSheetsStandin();
    SlidesSheetsStandin(const SlidesSheetsStandin&) = delete;
    SlidesSheetsStandin& operator=(const SlidesSheetsStandin&) = delete;

    // A presentation resource: {"title", "slides": [{"objectId", "pageElements", …}]}.
    void addPresentation(std::string id, std::string json);
    // The picture the page's content URL serves (any bytes: a test may hand out a JPEG).
    void addThumbnail(std::string presentation, std::string page, std::string bytes);
    // The page's next thumbnail requests get these answers, in order, before the normal one.
    void scriptThumbnail(std::string presentation, std::string page,
                         std::vector<StandinAnswer> answers);
    // The n-th thumbnail answer written (1-based, counted from now) is a 401.
    void refuseThumbnailAnswer(std::size_t n);

    // A spreadsheet resource: {"properties": {"title"}, "sheets": [{"properties": {…},
    // "charts": […]}]}.
    void addSpreadsheet(std::string id, std::string json);
    // The cells of the sheet titled `sheet`: a JSON array of rows, each an array of values.
    void setValues(std::string spreadsheet, std::string sheet, std::string rows);

    // Requests of `route` wait before answering until let through; each release lets one go.
    void hold(Route route);
    void release(Route route, std::size_t count = 1);
    void open(Route route);
    // Every answer of `route` waits this long first (real time: a slow server).
    void setLatency(Route route, std::chrono::milliseconds latency);

    // Requests of `route` received and not yet answered, now and at the most.
    std::size_t inFlight(Route route) const;
    std::size_t maxInFlight(Route route) const;
    // Requests of `route` waiting at a hold.
    std::size_t waiting(Route route) const;
    bool waitForWaiting(Route route, std::size_t count,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    std::size_t answered(Route route) const;
    // Starts the counts afresh: answered at 0, the most in flight at what is in flight now.
    void resetCounts();

  private:
    // Shared with the routes, which may outlive this while the servers stop.
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace dorediz::tools
