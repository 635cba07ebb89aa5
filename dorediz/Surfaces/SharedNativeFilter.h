#pragma once

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace dorediz::surfaces {

// A process-wide filter of one kind of X event for a set of members (hot keys, surfaces):
// installed on the application when the first member joins and removed when the last one
// leaves, so no filter runs while nobody needs it. `Derived` is the filter itself, made on
// first use and kept; its handle(event) sees each event of the kind and says whether it
// takes it. Main thread only.
template <typename Derived, typename Member>
class SharedNativeFilter : public QAbstractNativeEventFilter {
  public:
    static Derived& shared() {
        static auto* filter = new Derived;
        return *filter;
    }
    void join(Member* member) {
        if (members_.empty()) {
            QCoreApplication* app = QCoreApplication::instance();
            if (!app) {
                return;
            }
            app->installNativeEventFilter(this);
        }
        members_.push_back(member);
    }
    void leave(Member* member) {
        const bool had = !members_.empty();
        std::erase(members_, member);
        if (had && members_.empty()) {
            if (QCoreApplication* app = QCoreApplication::instance()) {
                app->removeNativeEventFilter(this);
            }
        }
    }
    const std::vector<Member*>& members() const { return members_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != responseType_) {  // the top bit marks a sent event
            return false;
        }
        return static_cast<Derived*>(this)->handle(message);
    }

  protected:
    explicit SharedNativeFilter(std::uint8_t responseType) : responseType_(responseType) {}

  private:
    std::uint8_t responseType_;
    std::vector<Member*> members_;
};

}  // namespace dorediz::surfaces
