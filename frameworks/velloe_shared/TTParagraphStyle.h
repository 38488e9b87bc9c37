#pragma once
// Paragraph formatting of the note text model. A paragraph style is an immutable value object
// (it is shared between attribute runs); change one through a TTMutableParagraphStyle copy.
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <cstdint>
#include <map>
#include <memory>
#include <string>

// Named styles of a paragraph (`style`).
enum : int32_t {
    TTParagraphStyleTitle = 0,
    TTParagraphStyleHeading = 1,
    TTParagraphStyleSubheading = 2,
    TTParagraphStyleBody = 3,
    TTParagraphStyleMonospaced = 4,
    TTParagraphStyleCaption = 5,
    TTParagraphStyleBulletList = 100, // dotted list
    TTParagraphStyleDashedList = 101,
    TTParagraphStyleNumberedList = 102,
    TTParagraphStyleChecklist = 103,
};

// Text alignment values of the store (`alignment`).
enum : int32_t {
    TTTextAlignmentLeft = 0,
    TTTextAlignmentRight = 1,
    TTTextAlignmentCenter = 2,
    TTTextAlignmentJustified = 3,
    TTTextAlignmentNatural = 4,
};

// Writing directions of the store: a direction (natural -1, left to right 0, right to left 1),
// with 2 added for an override.
enum : int32_t {
    TTWritingDirectionNatural = -1,
    TTWritingDirectionLeftToRight = 0,
    TTWritingDirectionRightToLeft = 1,
    TTWritingDirectionLeftToRightOverride = 2,
    TTWritingDirectionRightToLeftOverride = 3,
};

// One checklist item: its identity (a UUID string) and whether it is ticked. Immutable.
class TTTodo final : public NSObject {
public:
    // `identifier` is kept as given (callers pass NSUUID strings); empty makes a fresh UUID.
    TTTodo(std::string identifier, bool done);
    [[nodiscard]] static std::shared_ptr<TTTodo> make(std::string identifier, bool done) {
        return std::make_shared<TTTodo>(std::move(identifier), done);
    }
    // A new item with a fresh UUID, not done.
    static std::shared_ptr<TTTodo> todo() { return make({}, false); }

    const std::string& uuid() const { return _uuid; }
    bool done() const { return _done; }
    bool isDone() const { return _done; }
    // The same item with another done state.
    std::shared_ptr<TTTodo> todoWithDone(bool done) const { return make(_uuid, done); }

    bool isEqual(const NSObject& other) const override;
    size_t hash() const override;
    std::string description() const override;

private:
    std::string _uuid;
    bool _done = false;
};

class TTMutableParagraphStyle;

class TTParagraphStyle : public NSObject {
public:
    TTParagraphStyle() = default;

    // The preset of a named style (body when the number names no style of the store:
    // `isKnownStyle` tells). Presets are fresh objects; list presets get a tracking UUID, a
    // checklist preset also a new to-do.
    static std::shared_ptr<TTParagraphStyle> paragraphStyleNamed(int32_t style);
    static bool isKnownStyle(int32_t style);
    static bool isListStyle(int32_t style) {
        return style >= TTParagraphStyleBulletList && style <= TTParagraphStyleChecklist;
    }

    int32_t style() const { return _style; }
    bool isList() const { return isListStyle(_style); }
    bool isChecklist() const { return _style == TTParagraphStyleChecklist; }
    int32_t alignment() const { return _alignment; }
    NSUInteger indent() const { return _indent; }
    NSUInteger startingItemNumber() const { return _startingItemNumber; }
    // The UUID string that identifies the paragraph while it is edited (checklist buttons key
    // on it); empty when the paragraph has none.
    const std::string& trackingUUID() const { return _trackingUUID; }
    // The checklist item of a checklist paragraph; nullptr otherwise.
    const std::shared_ptr<TTTodo>& todo() const { return _todo; }
    // The writing direction of the paragraph's text and the one its layout uses (a checklist
    // lays its box out on the side its first line starts).
    int32_t writingDirection() const { return _writingDirection; }
    int32_t layoutWritingDirection() const { return _layoutWritingDirection; }
    // Titles and headings are kept on one line: text appended after one starts a body
    // paragraph instead of continuing the heading.
    bool preferSingleLine() const { return _style <= TTParagraphStyleSubheading; }
    // Whether a list or checklist style (the number in front of numbered items counts up).
    bool isNumberedList() const { return _style == TTParagraphStyleNumberedList; }

    std::shared_ptr<TTMutableParagraphStyle> mutableCopy() const;
    // Equal in everything but the tracking UUID (two paragraphs formatted alike).
    bool isEqualIgnoringTracking(const TTParagraphStyle& other) const;

    bool isEqual(const NSObject& other) const override;
    size_t hash() const override;
    std::string description() const override;

protected:
    int32_t _style = TTParagraphStyleBody;
    int32_t _alignment = TTTextAlignmentNatural;
    NSUInteger _indent = 0;
    NSUInteger _startingItemNumber = 0;
    std::string _trackingUUID;
    std::shared_ptr<TTTodo> _todo;
    int32_t _writingDirection = TTWritingDirectionNatural;
    int32_t _layoutWritingDirection = TTWritingDirectionNatural;
};

class TTMutableParagraphStyle final : public TTParagraphStyle {
public:
    TTMutableParagraphStyle() = default;
    [[nodiscard]] static std::shared_ptr<TTMutableParagraphStyle> make() {
        return std::make_shared<TTMutableParagraphStyle>();
    }
    // The preset of a named style as a mutable style.
    static std::shared_ptr<TTMutableParagraphStyle> paragraphStyleNamed(int32_t style);

    void setStyle(int32_t style) { _style = style; }
    void setAlignment(int32_t alignment) { _alignment = alignment; }
    void setIndent(NSUInteger indent) { _indent = indent; }
    void setStartingItemNumber(NSUInteger number) { _startingItemNumber = number; }
    void setTrackingUUID(std::string uuid) { _trackingUUID = std::move(uuid); }
    void setTodo(std::shared_ptr<TTTodo> todo) { _todo = std::move(todo); }
    void setWritingDirection(int32_t direction) { _writingDirection = direction; }
    void setLayoutWritingDirection(int32_t direction) { _layoutWritingDirection = direction; }
    // An immutable copy for use as an attribute value.
    std::shared_ptr<TTParagraphStyle> copy() const;
};

// Gives paragraph styles identities of their own: a fresh tracking UUID and a checklist item of
// its own (done as it was). Styles that shared an identity (the runs of one paragraph) get the
// same new one from one renewal.
class TTParagraphIdentityRenewal {
public:
    std::shared_ptr<TTMutableParagraphStyle> renewed(const TTParagraphStyle& style);

private:
    std::map<std::string, std::string> _trackingUUIDs;
    std::map<std::string, std::string> _todoUUIDs;
};
