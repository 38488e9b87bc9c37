/*
 * Builds, copies, compares and renews paragraph styles and the checklist items they hold. Presets
 * are assembled as mutable styles and then copied into the immutable class, so both factories
 * follow one set of rules. Copies in either direction share the to-do object, which works because
 * a TTTodo offers no way to change it. Renewal starts from a mutable copy and swaps only the
 * identities, leaving the formatting as it was.
 */
#include "velloe_shared/TTParagraphStyle.h"
#include "foundation/NSUUID.h"
#include <fmt/format.h>
#include <functional>

TTTodo::TTTodo(std::string identifier, bool done)
    : _uuid(identifier.empty() ? NSUUID().UUIDString() : std::move(identifier)), _done(done) {
}

bool TTTodo::isEqual(const NSObject& other) const {
    auto todo = dynamic_cast<const TTTodo*>(&other);
    return todo && todo->_uuid == _uuid && todo->_done == _done;
}

size_t TTTodo::hash() const {
    return NSHashCombine(std::hash<std::string>{}(_uuid), _done ? 1 : 0);
}

std::string TTTodo::description() const {
    return fmt::format("<TTTodo {} done={}>", _uuid, _done ? "YES" : "NO");
}

// Accepts 0 to 5 and 100 to 103; the numbers between the two blocks, such as 6 or 99, are unknown.
bool TTParagraphStyle::isKnownStyle(int32_t style) {
    return (style >= TTParagraphStyleTitle && style <= TTParagraphStyleCaption) || isListStyle(style);
}

std::shared_ptr<TTParagraphStyle> TTParagraphStyle::paragraphStyleNamed(int32_t style) {
    return TTMutableParagraphStyle::paragraphStyleNamed(style)->copy();
}

std::shared_ptr<TTMutableParagraphStyle> TTMutableParagraphStyle::paragraphStyleNamed(int32_t style) {
    auto result = make();
    // The fallback comes before the list test, so 42 becomes body (3) and gets neither a tracking
    // UUID nor a to-do.
    result->_style = isKnownStyle(style) ? style : TTParagraphStyleBody;
    if (isListStyle(result->_style)) {
        result->_trackingUUID = NSUUID().UUIDString();
        if (result->_style == TTParagraphStyleNumberedList)
            result->_startingItemNumber = 1;
        if (result->_style == TTParagraphStyleChecklist)
            result->_todo = TTTodo::todo();
    }
    return result;
}

std::shared_ptr<TTMutableParagraphStyle> TTParagraphStyle::mutableCopy() const {
    auto copy = TTMutableParagraphStyle::make();
    // Assigning through the base reference copies the fields while the target keeps its mutable
    // type.
    static_cast<TTParagraphStyle&>(*copy) = *this;
    return copy;
}

std::shared_ptr<TTParagraphStyle> TTMutableParagraphStyle::copy() const {
    // The result is a plain TTParagraphStyle, so a holder cannot cast it back to the class with
    // the setters.
    auto copy = std::make_shared<TTParagraphStyle>();
    *copy = static_cast<const TTParagraphStyle&>(*this);
    return copy;
}

bool TTParagraphStyle::isEqualIgnoringTracking(const TTParagraphStyle& other) const {
    // Both to-dos absent, or both present with equal UUID and done state. Two fresh checklist
    // presets therefore differ even here, since each has a to-do UUID of its own.
    bool todosEqual = (!_todo && !other._todo) || (_todo && other._todo && _todo->isEqual(*other._todo));
    return _style == other._style && _alignment == other._alignment && _indent == other._indent &&
           _startingItemNumber == other._startingItemNumber && todosEqual &&
           _writingDirection == other._writingDirection &&
           _layoutWritingDirection == other._layoutWritingDirection;
}

bool TTParagraphStyle::isEqual(const NSObject& other) const {
    // The cast also accepts a TTMutableParagraphStyle, so a mutable style equals its immutable
    // copy.
    auto style = dynamic_cast<const TTParagraphStyle*>(&other);
    return style && isEqualIgnoringTracking(*style) && _trackingUUID == style->_trackingUUID;
}

// Covers only some of the fields isEqual compares. Styles that differ just in alignment, starting
// number or direction share a hash, and equal styles still hash alike.
size_t TTParagraphStyle::hash() const {
    size_t seed = std::hash<int32_t>{}(_style);
    seed = NSHashCombine(seed, std::hash<NSUInteger>{}(_indent));
    seed = NSHashCombine(seed, std::hash<std::string>{}(_trackingUUID));
    if (_todo)
        seed = NSHashCombine(seed, _todo->hash());
    return seed;
}

std::string TTParagraphStyle::description() const {
    std::string text = fmt::format("<TTParagraphStyle style={} indent={} alignment={} direction={}", _style,
                                   _indent, _alignment, _writingDirection);
    if (_startingItemNumber != 0)
        text += fmt::format(" start={}", _startingItemNumber);
    if (!_trackingUUID.empty())
        text += fmt::format(" uuid={}", _trackingUUID);
    if (_todo)
        text += fmt::format(" todo={}{}", _todo->uuid(), _todo->done() ? " done" : "");
    return text + ">";
}

// The maps remember each old identity for the life of the renewal: two runs with tracking UUID A
// both get the same new B. Use one object for all the runs that belong together, as a second
// renewal would give A another UUID.
std::shared_ptr<TTMutableParagraphStyle> TTParagraphIdentityRenewal::renewed(const TTParagraphStyle& style) {
    auto copy = style.mutableCopy();
    auto fresh = [](std::map<std::string, std::string>& renewed, const std::string& old) {
        // An identity already in the map is left untouched and its earlier replacement returned;
        // only a new one has its empty placeholder filled.
        auto [it, inserted] = renewed.emplace(old, std::string());
        if (inserted)
            it->second = NSUUID::UUID().UUIDString();
        return it->second;
    };
    // A style without a tracking UUID stays without one. Passing the empty string through the map
    // would give all such paragraphs one common identity.
    if (!style.trackingUUID().empty())
        copy->setTrackingUUID(fresh(_trackingUUIDs, style.trackingUUID()));
    if (auto todo = style.todo())
        copy->setTodo(TTTodo::make(fresh(_todoUUIDs, todo->uuid()), todo->done()));
    return copy;
}
