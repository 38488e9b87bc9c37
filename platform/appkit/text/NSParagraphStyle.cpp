/*
 * Builds, copies and compares paragraph styles as plain values. A style is edited by taking a
 * mutableCopy(), calling its setters and turning the result back with copy(). Equality and hashing
 * work on field values, so separately built styles can match.
 */
#include "appkit/text/NSParagraphStyle.h"

#include <fmt/format.h>

#include <functional>

// The static is built on the first call and then shared by later callers, which works because the
// class offers no setters.
std::shared_ptr<NSParagraphStyle> NSParagraphStyle::defaultParagraphStyle() {
    static const auto style = std::make_shared<NSParagraphStyle>();
    return style;
}

std::shared_ptr<NSMutableParagraphStyle> NSParagraphStyle::mutableCopy() const {
    auto copy = std::make_shared<NSMutableParagraphStyle>();
    copy->setParagraphStyle(*this);
    return copy;
}

bool NSParagraphStyle::isEqual(const NSObject& other) const {
    // The cast also accepts an NSMutableParagraphStyle, so a mutable style equals an immutable one
    // with the same values.
    auto o = dynamic_cast<const NSParagraphStyle*>(&other);
    if (!o)
        return false;
    return _alignment == o->_alignment && _firstLineHeadIndent == o->_firstLineHeadIndent &&
           _headIndent == o->_headIndent && _tailIndent == o->_tailIndent &&
           _lineSpacing == o->_lineSpacing && _paragraphSpacing == o->_paragraphSpacing &&
           _paragraphSpacingBefore == o->_paragraphSpacingBefore &&
           _minimumLineHeight == o->_minimumLineHeight && _maximumLineHeight == o->_maximumLineHeight &&
           _lineHeightMultiple == o->_lineHeightMultiple &&
           _baseWritingDirection == o->_baseWritingDirection && _lineBreakMode == o->_lineBreakMode &&
           _defaultTabInterval == o->_defaultTabInterval;
}

// Mixes only part of the fields isEqual compares. Equal styles still hash alike; styles that
// differ only in line height, line break mode or tab interval collide and are told apart by
// isEqual. A field added here must be compared there too.
size_t NSParagraphStyle::hash() const {
    size_t h = std::hash<NSInteger>{}(_alignment);
    auto mix = [&h](double v) { h = h * 31 + std::hash<double>{}(v); };
    mix(_firstLineHeadIndent);
    mix(_headIndent);
    mix(_tailIndent);
    mix(_lineSpacing);
    mix(_paragraphSpacing);
    mix(_paragraphSpacingBefore);
    mix(static_cast<double>(_baseWritingDirection));
    return h;
}

std::string NSParagraphStyle::description() const {
    return fmt::format("NSParagraphStyle(alignment {}, firstLineHeadIndent {}, headIndent {}, tailIndent {}, "
                       "lineSpacing {}, paragraphSpacing {}, paragraphSpacingBefore {}, direction {})",
                       _alignment, _firstLineHeadIndent, _headIndent, _tailIndent, _lineSpacing,
                       _paragraphSpacing, _paragraphSpacingBefore, _baseWritingDirection);
}
