#pragma once
// Paragraph formatting of the text system: alignment, indents, spacing, line height and base
// writing direction. An NSParagraphStyle is an immutable value object shared between attribute
// runs; change one through an NSMutableParagraphStyle copy.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <memory>
#include <string>

using NSTextAlignment = NSInteger;
inline constexpr NSTextAlignment NSTextAlignmentLeft = 0;
inline constexpr NSTextAlignment NSTextAlignmentRight = 1;
inline constexpr NSTextAlignment NSTextAlignmentCenter = 2;
inline constexpr NSTextAlignment NSTextAlignmentJustified = 3;
inline constexpr NSTextAlignment NSTextAlignmentNatural = 4;

using NSWritingDirection = NSInteger;
inline constexpr NSWritingDirection NSWritingDirectionNatural = -1;
inline constexpr NSWritingDirection NSWritingDirectionLeftToRight = 0;
inline constexpr NSWritingDirection NSWritingDirectionRightToLeft = 1;

using NSLineBreakMode = NSUInteger;
inline constexpr NSLineBreakMode NSLineBreakByWordWrapping = 0;
inline constexpr NSLineBreakMode NSLineBreakByCharWrapping = 1;
inline constexpr NSLineBreakMode NSLineBreakByClipping = 2;

class NSMutableParagraphStyle;

class NSParagraphStyle : public NSObject {
public:
    NSParagraphStyle() = default;
    // The style of text that carries none.
    static std::shared_ptr<NSParagraphStyle> defaultParagraphStyle();

    NSTextAlignment alignment() const { return _alignment; }
    // Distance from the container's leading edge (after the line fragment padding) to the start
    // of the first line / of the other lines of the paragraph.
    CGFloat firstLineHeadIndent() const { return _firstLineHeadIndent; }
    CGFloat headIndent() const { return _headIndent; }
    // Positive: the lines end this far from the leading edge; zero or negative: this far in from
    // the trailing edge.
    CGFloat tailIndent() const { return _tailIndent; }
    // Added below every line / below the paragraph / above the paragraph.
    CGFloat lineSpacing() const { return _lineSpacing; }
    CGFloat paragraphSpacing() const { return _paragraphSpacing; }
    CGFloat paragraphSpacingBefore() const { return _paragraphSpacingBefore; }
    // Line height bounds (0: no bound) and multiple of the natural line height (0: 1).
    CGFloat minimumLineHeight() const { return _minimumLineHeight; }
    CGFloat maximumLineHeight() const { return _maximumLineHeight; }
    CGFloat lineHeightMultiple() const { return _lineHeightMultiple; }
    NSWritingDirection baseWritingDirection() const { return _baseWritingDirection; }
    NSLineBreakMode lineBreakMode() const { return _lineBreakMode; }
    // Tab stops every this many points.
    CGFloat defaultTabInterval() const { return _defaultTabInterval; }

    std::shared_ptr<NSMutableParagraphStyle> mutableCopy() const;

    bool isEqual(const NSObject& other) const override;
    size_t hash() const override;
    std::string description() const override;

protected:
    NSTextAlignment _alignment = NSTextAlignmentNatural;
    CGFloat _firstLineHeadIndent = 0;
    CGFloat _headIndent = 0;
    CGFloat _tailIndent = 0;
    CGFloat _lineSpacing = 0;
    CGFloat _paragraphSpacing = 0;
    CGFloat _paragraphSpacingBefore = 0;
    CGFloat _minimumLineHeight = 0;
    CGFloat _maximumLineHeight = 0;
    CGFloat _lineHeightMultiple = 0;
    NSWritingDirection _baseWritingDirection = NSWritingDirectionNatural;
    NSLineBreakMode _lineBreakMode = NSLineBreakByWordWrapping;
    CGFloat _defaultTabInterval = 28;
};

class NSMutableParagraphStyle final : public NSParagraphStyle {
public:
    NSMutableParagraphStyle() = default;
    [[nodiscard]] static std::shared_ptr<NSMutableParagraphStyle> make() {
        return std::make_shared<NSMutableParagraphStyle>();
    }

    void setAlignment(NSTextAlignment value) { _alignment = value; }
    void setFirstLineHeadIndent(CGFloat value) { _firstLineHeadIndent = value; }
    void setHeadIndent(CGFloat value) { _headIndent = value; }
    void setTailIndent(CGFloat value) { _tailIndent = value; }
    void setLineSpacing(CGFloat value) { _lineSpacing = value; }
    void setParagraphSpacing(CGFloat value) { _paragraphSpacing = value; }
    void setParagraphSpacingBefore(CGFloat value) { _paragraphSpacingBefore = value; }
    void setMinimumLineHeight(CGFloat value) { _minimumLineHeight = value; }
    void setMaximumLineHeight(CGFloat value) { _maximumLineHeight = value; }
    void setLineHeightMultiple(CGFloat value) { _lineHeightMultiple = value; }
    void setBaseWritingDirection(NSWritingDirection value) { _baseWritingDirection = value; }
    void setLineBreakMode(NSLineBreakMode value) { _lineBreakMode = value; }
    void setDefaultTabInterval(CGFloat value) { _defaultTabInterval = value; }
    void setParagraphStyle(const NSParagraphStyle& other) { static_cast<NSParagraphStyle&>(*this) = other; }

    // An immutable copy for use as an attribute value.
    std::shared_ptr<NSParagraphStyle> copy() const { return std::make_shared<NSParagraphStyle>(*this); }
};
