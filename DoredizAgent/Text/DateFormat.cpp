/*
 * Formats instants and reports the host's zone through ICU, taking and returning UTF-8. ICU works
 * on UTF-16 strings, so pattern and zone name are converted on the way in and the result on the
 * way out. No formatter or zone is kept between calls.
 */
#include "DoredizAgent/Text/DateFormat.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>
#include <string>

namespace dorediz::text {

namespace {

icu::UnicodeString unicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

}  // namespace

std::optional<std::string> formatDate(std::chrono::system_clock::time_point when,
                                      std::string_view pattern, std::string_view zoneId,
                                      std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale loc(std::string(locale).c_str());
    icu::SimpleDateFormat format(unicode(pattern), loc, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    std::unique_ptr<icu::TimeZone> zone;
    if (zoneId.empty()) {
        zone.reset(icu::TimeZone::detectHostTimeZone());
    } else {
        zone.reset(icu::TimeZone::createTimeZone(unicode(zoneId)));
        // ICU answers an unknown identifier with the "Etc/Unknown" zone instead of failing.
        if (*zone == icu::TimeZone::getUnknown()) {
            return std::nullopt;
        }
    }
    // The formatter takes ownership of the zone and deletes it, so the pointer is released rather
    // than lent; keeping it here as well would free it twice.
    format.adoptTimeZone(zone.release());
    // ICU dates are doubles counting milliseconds since 1970 UTC, so finer parts are dropped:
    // 1.2345 s becomes 1234.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    icu::UnicodeString out;
    format.format(static_cast<UDate>(ms), out);
    std::string result;
    out.toUTF8String(result);
    return result;
}

std::string systemTimeZoneId() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    zone->getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

}  // namespace dorediz::text
