#include "foundation/NSTimeZone.h"
#include "foundation/ConstantInitialization.h"

#include "foundation/NSICUInternal.h"
#include "foundation/NSProcessInfo.h"
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <mutex>
#include <unicode/basictz.h>
#include <unicode/rbtz.h>
#include <unicode/simpletz.h>
#include <unicode/tzrule.h>
#include <unicode/tztrans.h>
#include <vector>

namespace {
struct ZoneState {
    std::mutex mutex;
    std::optional<NSTimeZone> defaultZone;
    // Prototypes by name; clones are handed out (ICU zones are not shared between threads).
    std::map<std::string, std::unique_ptr<icu::TimeZone>> prototypes;
};
ZoneState& zoneState() {
    static ZoneState s;
    return s;
}

// "GMT+0200", "GMT-053000", "GMT+02:00", "UTC+2": seconds east of GMT.
std::optional<int> parseFixedOffsetName(std::string_view name) {
    std::string_view rest;
    if (name.starts_with("GMT") || name.starts_with("UTC")) {
        rest = name.substr(3);
    } else {
        return std::nullopt;
    }
    if (rest.empty())
        return 0;
    int sign = 0;
    if (rest[0] == '+')
        sign = 1;
    if (rest[0] == '-')
        sign = -1;
    if (!sign)
        return std::nullopt;
    rest.remove_prefix(1);
    std::string digits;
    for (char c : rest) {
        if (c == ':')
            continue;
        if (c < '0' || c > '9')
            return std::nullopt;
        digits += c;
    }
    int hours = 0, minutes = 0, seconds = 0;
    if (digits.size() == 1 || digits.size() == 2) {
        hours = std::stoi(digits);
    } else if (digits.size() == 4) {
        hours = std::stoi(digits.substr(0, 2));
        minutes = std::stoi(digits.substr(2, 2));
    } else if (digits.size() == 6) {
        hours = std::stoi(digits.substr(0, 2));
        minutes = std::stoi(digits.substr(2, 2));
        seconds = std::stoi(digits.substr(4, 2));
    } else {
        return std::nullopt;
    }
    if (hours > 18 || minutes > 59 || seconds > 59)
        return std::nullopt;
    return sign * (hours * 3600 + minutes * 60 + seconds);
}

std::string fixedOffsetName(NSInteger seconds) {
    if (seconds == 0)
        return "GMT";
    char sign = seconds < 0 ? '-' : '+';
    NSInteger magnitude = seconds < 0 ? -seconds : seconds;
    NSInteger h = magnitude / 3600, m = (magnitude / 60) % 60, s = magnitude % 60;
    return s ? fmt::format("GMT{}{:02}{:02}{:02}", sign, h, m, s)
             : fmt::format("GMT{}{:02}{:02}", sign, h, m);
}

// --- zones of the system's time-zone database (TZif files, RFC 8536)

// A zone built from the database, whose copies share its rules. Every calendar and formatter
// takes a copy of its zone, and copying a RuleBasedTimeZone builds its transitions again (a
// century and more of them), which cost more than the rest of a short run. The shared rules are
// complete and only read, from any thread. It stays a RuleBasedTimeZone, so that calendars
// still resolve skipped and repeated wall times through its transitions; every query goes to
// the shared rules.
class SharedRulesZone final : public icu::RuleBasedTimeZone {
public:
    explicit SharedRulesZone(std::shared_ptr<const icu::RuleBasedTimeZone> rules)
        : icu::RuleBasedTimeZone(idOf(*rules),
                                 new icu::InitialTimeZoneRule(idOf(*rules), rules->getRawOffset(), 0)),
          _rules(std::move(rules)) {}

    SharedRulesZone* clone() const override { return new SharedRulesZone(_rules); }
    bool operator==(const icu::TimeZone& that) const override {
        auto other = dynamic_cast<const SharedRulesZone*>(&that);
        return other && (other->_rules == _rules || *other->_rules == *_rules);
    }
    bool operator!=(const icu::TimeZone& that) const override { return !(*this == that); }

    int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t dayOfWeek,
                      int32_t millis, UErrorCode& status) const override {
        return _rules->getOffset(era, year, month, day, dayOfWeek, millis, status);
    }
    int32_t getOffset(uint8_t era, int32_t year, int32_t month, int32_t day, uint8_t dayOfWeek,
                      int32_t millis, int32_t monthLength, UErrorCode& status) const override {
        return _rules->getOffset(era, year, month, day, dayOfWeek, millis, monthLength, status);
    }
    void getOffset(UDate date, UBool local, int32_t& rawOffset, int32_t& dstOffset,
                   UErrorCode& status) const override {
        _rules->getOffset(date, local, rawOffset, dstOffset, status);
    }
    void getOffsetFromLocal(UDate date, UTimeZoneLocalOption nonExistingTimeOpt,
                            UTimeZoneLocalOption duplicatedTimeOpt, int32_t& rawOffset, int32_t& dstOffset,
                            UErrorCode& status) const override {
        _rules->getOffsetFromLocal(date, nonExistingTimeOpt, duplicatedTimeOpt, rawOffset, dstOffset, status);
    }
    // The rules' offsets are those of the file (a rule-based zone ignores this too).
    void setRawOffset(int32_t) override {}
    int32_t getRawOffset() const override { return _rules->getRawOffset(); }
    int32_t getDSTSavings() const override { return _rules->getDSTSavings(); }
    UBool useDaylightTime() const override { return _rules->useDaylightTime(); }
    UBool inDaylightTime(UDate date, UErrorCode& status) const override {
        return _rules->inDaylightTime(date, status);
    }
    UBool hasSameRules(const icu::TimeZone& other) const override {
        auto shared = dynamic_cast<const SharedRulesZone*>(&other);
        return _rules->hasSameRules(shared ? *shared->_rules : other);
    }
    UBool getNextTransition(UDate base, UBool inclusive, icu::TimeZoneTransition& result) const override {
        return _rules->getNextTransition(base, inclusive, result);
    }
    UBool getPreviousTransition(UDate base, UBool inclusive, icu::TimeZoneTransition& result) const override {
        return _rules->getPreviousTransition(base, inclusive, result);
    }
    int32_t countTransitionRules(UErrorCode& status) const override {
        return _rules->countTransitionRules(status);
    }
    void getTimeZoneRules(const icu::InitialTimeZoneRule*& initial, const icu::TimeZoneRule* trsrules[],
                          int32_t& trscount, UErrorCode& status) const override {
        _rules->getTimeZoneRules(initial, trsrules, trscount, status);
    }

private:
    static icu::UnicodeString idOf(const icu::TimeZone& zone) {
        icu::UnicodeString id;
        zone.getID(id);
        return id;
    }
    std::shared_ptr<const icu::RuleBasedTimeZone> _rules;
};

uint32_t bigEndian32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The zone as the system's time-zone database gives it: ICU's own rules are as old as its
// build, the database is kept current. The zone follows the file's transitions (the database's
// files list them up to 2037; the last offset holds after that). nullptr when the database has
// no such zone or its file is not a TZif file of version 2 or later.
std::unique_ptr<icu::TimeZone> zoneFromSystemDatabase(const std::string& name) {
    // A zone name is a relative path of plain components inside the database.
    if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos ||
        name.find('\0') != std::string::npos)
        return nullptr;
    const char* folder = std::getenv("TZDIR");
    std::string path = std::string(folder && *folder ? folder : "/usr/share/zoneinfo") + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    // At most a mebibyte (a zone's file is a few kilobytes), read as it comes: a buffer of that
    // size filled up front cost more than building the zone.
    constexpr size_t kMaximumSize = 1 << 20;
    std::string bytes;
    char chunk[16384];
    while (bytes.size() < kMaximumSize) {
        in.read(chunk, sizeof chunk);
        bytes.append(chunk, static_cast<size_t>(in.gcount()));
        if (!in)
            break;
    }
    bytes.resize(std::min(bytes.size(), kMaximumSize));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();

    struct Header {
        uint32_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
    };
    auto header = [&](size_t at) -> std::optional<Header> {
        if (at + 44 > size || std::memcmp(data + at, "TZif", 4) != 0)
            return std::nullopt;
        const unsigned char* c = data + at + 20;
        return Header{bigEndian32(c),      bigEndian32(c + 4),  bigEndian32(c + 8),
                      bigEndian32(c + 12), bigEndian32(c + 16), bigEndian32(c + 20)};
    };
    auto first = header(0);
    if (!first || data[4] < '2')
        return nullptr;
    auto blockSize = [](const Header& h, size_t timeSize) -> uint64_t {
        return uint64_t(h.timecnt) * timeSize + h.timecnt + uint64_t(h.typecnt) * 6 + h.charcnt +
               uint64_t(h.leapcnt) * (timeSize + 4) + h.isstdcnt + h.isutcnt;
    };
    const uint64_t second = 44 + blockSize(*first, 4);
    auto h = second < size ? header(static_cast<size_t>(second)) : std::nullopt;
    if (!h || h->typecnt == 0 || h->typecnt > 256 || h->timecnt > 100000 ||
        second + 44 + blockSize(*h, 8) > size)
        return nullptr;
    const unsigned char* times = data + second + 44;
    const unsigned char* indices = times + size_t(h->timecnt) * 8;
    const unsigned char* types = indices + h->timecnt;

    struct Type {
        int32_t offset;
        bool isDST;
    };
    std::vector<Type> zoneTypes;
    for (uint32_t i = 0; i < h->typecnt; ++i) {
        const unsigned char* t = types + size_t(i) * 6;
        zoneTypes.push_back({static_cast<int32_t>(bigEndian32(t)), t[4] != 0});
    }
    // ICU keeps a standard offset and a daylight saving amount: a daylight type's standard
    // offset is that of the standard time before it.
    const icu::UnicodeString id = NSICU::ustring(name);
    const Type& initialType = zoneTypes[0];
    int32_t standard = initialType.isDST ? initialType.offset - 3600 : initialType.offset;
    auto initial = new icu::InitialTimeZoneRule(id, standard * 1000, (initialType.offset - standard) * 1000);
    std::map<std::pair<int32_t, int32_t>, std::vector<UDate>> starts;
    for (uint32_t i = 0; i < h->timecnt; ++i) {
        uint64_t raw =
            (uint64_t(bigEndian32(times + size_t(i) * 8)) << 32) | bigEndian32(times + size_t(i) * 8 + 4);
        int64_t when = static_cast<int64_t>(raw);
        if (indices[i] >= zoneTypes.size()) {
            delete initial;
            return nullptr;
        }
        const Type& type = zoneTypes[indices[i]];
        if (!type.isDST)
            standard = type.offset;
        int32_t saving = type.isDST ? type.offset - standard : 0;
        starts[{standard, saving}].push_back(static_cast<UDate>(when) * 1000.0);
    }
    auto zone = std::make_unique<icu::RuleBasedTimeZone>(id, initial);
    UErrorCode status = U_ZERO_ERROR;
    int index = 0;
    for (auto& [offsets, at] : starts) {
        icu::UnicodeString ruleName =
            id + icu::UnicodeString("/") + icu::UnicodeString(std::to_string(index++).c_str());
        zone->addTransitionRule(
            new icu::TimeArrayTimeZoneRule(ruleName, offsets.first * 1000, offsets.second * 1000, at.data(),
                                           static_cast<int32_t>(at.size()), icu::DateTimeRule::UTC_TIME),
            status);
    }
    zone->complete(status);
    if (U_FAILURE(status))
        return nullptr;
    return std::make_unique<SharedRulesZone>(std::move(zone));
}

// A zone written as a POSIX TZ rule ("EST5EDT,M3.2.0,M11.1.0", "<+0530>-5:30", "UTC0"): a standard
// name and offset, optionally a daylight name, offset and the two changes as Mm.w.d[/time]. The
// offsets count hours west of Greenwich. nullptr for anything else (a Julian-day change too).
std::unique_ptr<icu::TimeZone> zoneFromPOSIXRule(const std::string& rule) {
    size_t at = 0;
    auto name = [&]() -> bool {
        if (at < rule.size() && rule[at] == '<') {
            const size_t end = rule.find('>', at);
            if (end == std::string::npos || end - at - 1 < 3)
                return false;
            at = end + 1;
            return true;
        }
        const size_t start = at;
        while (at < rule.size() && std::isalpha(static_cast<unsigned char>(rule[at])))
            ++at;
        return at - start >= 3;
    };
    auto number = [&](int maximum) -> std::optional<int> {
        const size_t start = at;
        int value = 0;
        while (at < rule.size() && std::isdigit(static_cast<unsigned char>(rule[at])) && at - start < 3)
            value = value * 10 + (rule[at++] - '0');
        if (at == start || value > maximum)
            return std::nullopt;
        return value;
    };
    // [+-]hh[:mm[:ss]] in seconds.
    auto time = [&](int maximumHours) -> std::optional<int> {
        int sign = 1;
        if (at < rule.size() && (rule[at] == '+' || rule[at] == '-'))
            sign = rule[at++] == '-' ? -1 : 1;
        auto hours = number(maximumHours);
        if (!hours)
            return std::nullopt;
        int seconds = *hours * 3600;
        for (int factor : {60, 1}) {
            if (at >= rule.size() || rule[at] != ':')
                break;
            ++at;
            auto part = number(59);
            if (!part)
                return std::nullopt;
            seconds += *part * factor;
        }
        return sign * seconds;
    };
    if (!name())
        return nullptr;
    auto standardWest = time(24);
    if (!standardWest)
        return nullptr;
    const int raw = -*standardWest;
    if (at == rule.size())
        return std::make_unique<icu::SimpleTimeZone>(raw * 1000, NSICU::ustring(rule));
    if (!name())
        return nullptr;
    int daylight = raw + 3600;
    if (at < rule.size() && rule[at] != ',') {
        auto daylightWest = time(24);
        if (!daylightWest)
            return nullptr;
        daylight = -*daylightWest;
    }
    struct Change {
        int month = 0, week = 0, day = 0, seconds = 7200;
    };
    auto change = [&]() -> std::optional<Change> {
        if (at + 1 >= rule.size() || rule[at] != ',' || rule[at + 1] != 'M')
            return std::nullopt;
        at += 2;
        Change c;
        auto month = number(12);
        if (!month || *month < 1 || at >= rule.size() || rule[at++] != '.')
            return std::nullopt;
        auto week = number(5);
        if (!week || *week < 1 || at >= rule.size() || rule[at++] != '.')
            return std::nullopt;
        auto day = number(6);
        if (!day)
            return std::nullopt;
        c.month = *month - 1;
        c.week = *week == 5 ? -1 : *week; // the fifth is the last
        c.day = *day + 1;                 // counted from Sunday as 1
        if (at < rule.size() && rule[at] == '/') {
            ++at;
            auto when = time(167);
            if (!when)
                return std::nullopt;
            c.seconds = *when;
        }
        return c;
    };
    std::optional<Change> start, end;
    if (at == rule.size()) {
        start = Change{2, 2, 1, 7200}; // the rule most systems assume: second Sunday of March
        end = Change{10, 1, 1, 7200};  // to the first Sunday of November
    } else {
        start = change();
        end = start ? change() : std::nullopt;
    }
    if (!start || !end || at != rule.size() || daylight == raw)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    auto zone = std::make_unique<icu::SimpleTimeZone>(
        raw * 1000, NSICU::ustring(rule), static_cast<int8_t>(start->month), static_cast<int8_t>(start->week),
        static_cast<int8_t>(start->day), start->seconds * 1000, static_cast<int8_t>(end->month),
        static_cast<int8_t>(end->week), static_cast<int8_t>(end->day), end->seconds * 1000,
        (daylight - raw) * 1000, status);
    if (U_FAILURE(status))
        return nullptr;
    return zone;
}

std::unique_ptr<icu::TimeZone> makeZone(const std::string& name) {
    if (auto offset = parseFixedOffsetName(name)) {
        return std::make_unique<icu::SimpleTimeZone>(*offset * 1000, NSICU::ustring(name));
    }
    if (auto system = zoneFromSystemDatabase(name))
        return system;
    if (auto rule = zoneFromPOSIXRule(name))
        return rule;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(NSICU::ustring(name)));
    if (!zone || *zone == icu::TimeZone::getUnknown())
        return nullptr;
    return zone;
}

// The zone of that name, made once (a zone of the system's database is read from its file and
// its rules built, which costs as much as the rest of a short run) and kept for the process;
// nullptr for a name no database knows. Called with the state's lock held.
const icu::TimeZone* prototypeLocked(ZoneState& s, const std::string& name) {
    if (auto it = s.prototypes.find(name); it != s.prototypes.end())
        return it->second.get();
    auto made = makeZone(name);
    if (!made)
        return nullptr;
    return s.prototypes.emplace(name, std::move(made)).first->second.get();
}
} // namespace

std::unique_ptr<icu::TimeZone> NSICU::createTimeZone(const NSTimeZone& zone) {
    auto& s = zoneState();
    std::lock_guard lock(s.mutex);
    const icu::TimeZone* prototype = prototypeLocked(s, zone.name());
    if (!prototype) {
        prototype = s.prototypes.emplace(zone.name(), std::make_unique<icu::SimpleTimeZone>(0, "GMT"))
                        .first->second.get();
    }
    return std::unique_ptr<icu::TimeZone>(prototype->clone());
}

NSTimeZone::NSTimeZone() : _name("GMT") {
}

std::optional<NSTimeZone> NSTimeZone::timeZoneWithName(std::string_view name) {
    if (name.empty())
        return std::nullopt;
    std::string text(name);
    if (auto offset = parseFixedOffsetName(text))
        return timeZoneForSecondsFromGMT(*offset);
    {
        // The zone made to check the name is the one its first use clones.
        auto& s = zoneState();
        std::lock_guard lock(s.mutex);
        if (!prototypeLocked(s, text))
            return std::nullopt;
    }
    return NSTimeZone(text);
}

NSTimeZone NSTimeZone::timeZoneForSecondsFromGMT(NSInteger seconds) {
    return NSTimeZone(fixedOffsetName(seconds));
}

namespace {
// The zone $TZ names: nullopt when it is not set; nullopt inside when it names nothing known.
std::optional<std::optional<NSTimeZone>> environmentZone() {
    auto tz = NSProcessInfo::processInfo().environmentValue("TZ");
    if (!tz || tz->empty())
        return std::nullopt;
    std::string name = (*tz)[0] == ':' ? tz->substr(1) : *tz;
    // "/usr/share/zoneinfo/Europe/Zurich" names the zone after the folder.
    constexpr std::string_view zoneinfo = "zoneinfo/";
    if (auto at = name.find(zoneinfo); at != std::string::npos)
        name = name.substr(at + zoneinfo.size());
    return NSTimeZone::timeZoneWithName(name);
}
} // namespace

std::optional<std::string> NSTimeZone::standin_unknownEnvironmentZone() {
    auto zone = environmentZone();
    if (!zone || *zone)
        return std::nullopt;
    return NSProcessInfo::processInfo().environmentValue("TZ");
}

NSTimeZone NSTimeZone::systemTimeZone() {
    if (auto zone = environmentZone(); zone && *zone)
        return **zone;
    // The machine's own zone is looked up once per process.
    static const NSTimeZone host = [] {
        std::unique_ptr<icu::TimeZone> detected(icu::TimeZone::detectHostTimeZone());
        if (detected) {
            icu::UnicodeString id;
            detected->getID(id);
            if (auto zone = timeZoneWithName(NSICU::utf8(id)))
                return *zone;
        }
        return NSTimeZone();
    }();
    return host;
}

NSTimeZone NSTimeZone::defaultTimeZone() {
    {
        auto& s = zoneState();
        std::lock_guard lock(s.mutex);
        if (s.defaultZone)
            return *s.defaultZone;
    }
    return systemTimeZone();
}

void NSTimeZone::setDefaultTimeZone(std::optional<NSTimeZone> zone) {
    auto& s = zoneState();
    std::lock_guard lock(s.mutex);
    s.defaultZone = std::move(zone);
}

NSInteger NSTimeZone::secondsFromGMTForDate(NSDate date) const {
    auto zone = NSICU::createTimeZone(*this);
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone->getOffset(NSICU::udate(date), false, raw, dst, status);
    if (U_FAILURE(status))
        return 0;
    return (raw + dst) / 1000;
}

bool NSTimeZone::isDaylightSavingTimeForDate(NSDate date) const {
    auto zone = NSICU::createTimeZone(*this);
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone->getOffset(NSICU::udate(date), false, raw, dst, status);
    return U_SUCCESS(status) && dst != 0;
}

std::optional<NSDate> NSTimeZone::nextDaylightSavingTimeTransitionAfterDate(NSDate date) const {
    auto zone = NSICU::createTimeZone(*this);
    auto basic = dynamic_cast<icu::BasicTimeZone*>(zone.get());
    if (!basic)
        return std::nullopt;
    icu::TimeZoneTransition transition;
    if (!basic->getNextTransition(NSICU::udate(date), false, transition))
        return std::nullopt;
    return NSICU::date(transition.getTime());
}

// The constants NSTimeZone.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSSystemTimeZoneDidChangeNotification =
    "NSSystemTimeZoneDidChangeNotification";
VELLOE_CONSTANT_INIT const std::string NSSystemClockDidChangeNotification =
    "NSSystemClockDidChangeNotification";
