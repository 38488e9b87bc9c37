/*
 * Turns a reload policy into text; an `after` policy without a date reads "after ?".
 */
#include "widgetkit/Timeline.h"

std::string TimelineReloadPolicy::description() const {
    switch (_kind) {
    case Kind::atEnd:
        return "atEnd";
    case Kind::after:
        return "after " + (_date ? _date->iso8601String() : std::string("?"));
    case Kind::never:
        return "never";
    }
    return "never";
}
