#pragma once
// Text with attributes over UTF-16 (ranges in UTF-16 code units).
//
// NSAttributedString is usable both as a value (copy, compare, return from functions) and as a
// shared object (std::make_shared<NSMutableAttributedString>(...)). Attribute runs are kept in a
// balanced tree, so that looking up the attributes at an index, and replacing characters or
// attributes, costs O(log runs) however long the text is. Adjacent runs with equal attributes are
// merged as edits are made, so an effective range is the longest one.
//
// Subclasses (a text storage) may keep their own backing store: every read of the base class goes
// through the virtual `string()` and `attributesAtIndex(index, effectiveRange)`, every write of
// NSMutableAttributedString through the virtual primitives `replaceCharactersInRange(range, text)`
// and `setAttributes(attributes, range)`. A subclass that overrides one overload of a name must
// bring the others back with a using-declaration:
//   using NSMutableAttributedString::replaceCharactersInRange;
//   using NSAttributedString::attributesAtIndex;
//
// Out-of-range arguments never crash: ranges are clamped to the text (reads past the end answer
// empty attributes and an empty effective range at the end).
#include "foundation/NSAny.h"
#include "foundation/NSInlineStack.h"
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include "foundation/NSTypes.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using NSAttributedStringKey = std::string;
// The attributes of a run: name -> value (the project's variant dictionary).
using NSAttributes = std::map<std::string, NSAny>;

// Standard attribute names (the platform's key texts, as archived attributed strings carry them).
extern const NSAttributedStringKey NSFontAttributeName;
extern const NSAttributedStringKey NSParagraphStyleAttributeName;
extern const NSAttributedStringKey NSForegroundColorAttributeName;
extern const NSAttributedStringKey NSBackgroundColorAttributeName;
extern const NSAttributedStringKey NSLigatureAttributeName;
extern const NSAttributedStringKey NSKernAttributeName;
extern const NSAttributedStringKey NSStrikethroughStyleAttributeName;
extern const NSAttributedStringKey NSStrikethroughColorAttributeName;
extern const NSAttributedStringKey NSUnderlineStyleAttributeName;
extern const NSAttributedStringKey NSUnderlineColorAttributeName;
extern const NSAttributedStringKey NSStrokeColorAttributeName;
extern const NSAttributedStringKey NSStrokeWidthAttributeName;
extern const NSAttributedStringKey NSShadowAttributeName;
extern const NSAttributedStringKey NSTextEffectAttributeName;
extern const NSAttributedStringKey NSAttachmentAttributeName;
extern const NSAttributedStringKey NSLinkAttributeName;
extern const NSAttributedStringKey NSBaselineOffsetAttributeName;
extern const NSAttributedStringKey NSObliquenessAttributeName;
extern const NSAttributedStringKey NSExpansionAttributeName;
extern const NSAttributedStringKey NSWritingDirectionAttributeName;
extern const NSAttributedStringKey NSVerticalGlyphFormAttributeName;
extern const NSAttributedStringKey NSSuperscriptAttributeName;
extern const NSAttributedStringKey NSToolTipAttributeName;
extern const NSAttributedStringKey NSCursorAttributeName;
extern const NSAttributedStringKey NSMarkedClauseSegmentAttributeName;
extern const NSAttributedStringKey NSSpellingStateAttributeName;
extern const NSAttributedStringKey NSTextAlternativesAttributeName;
extern const NSAttributedStringKey NSGlyphInfoAttributeName;

// Underline / strikethrough style values (NSInteger in the attribute).
enum NSUnderlineStyle : NSInteger {
    NSUnderlineStyleNone = 0x00,
    NSUnderlineStyleSingle = 0x01,
    NSUnderlineStyleThick = 0x02,
    NSUnderlineStyleDouble = 0x09,
    NSUnderlineStylePatternSolid = 0x0000,
    NSUnderlineStylePatternDot = 0x0100,
    NSUnderlineStylePatternDash = 0x0200,
    NSUnderlineStylePatternDashDot = 0x0300,
    NSUnderlineStylePatternDashDotDot = 0x0400,
    NSUnderlineStyleByWord = 0x8000,
};

enum NSAttributedStringEnumerationOptions : NSUInteger {
    NSAttributedStringEnumerationReverse = 1ull << 1,
    // Runs are reported as stored, without joining neighbours with equal values.
    NSAttributedStringEnumerationLongestEffectiveRangeNotRequired = 1ull << 20,
};
constexpr NSAttributedStringEnumerationOptions operator|(NSAttributedStringEnumerationOptions a,
                                                         NSAttributedStringEnumerationOptions b) {
    return static_cast<NSAttributedStringEnumerationOptions>(static_cast<NSUInteger>(a) |
                                                             static_cast<NSUInteger>(b));
}

// The run tree behind NSAttributedString (an implicit treap keyed by run lengths). Internal.
class NSAttributeRunTree {
public:
    struct Node;
    struct Run {
        NSRange range;
        std::shared_ptr<const NSAttributes> attributes;
    };

    NSAttributeRunTree() = default;
    NSAttributeRunTree(const NSAttributeRunTree& other);
    NSAttributeRunTree(NSAttributeRunTree&& other) noexcept;
    NSAttributeRunTree& operator=(const NSAttributeRunTree& other);
    NSAttributeRunTree& operator=(NSAttributeRunTree&& other) noexcept;
    ~NSAttributeRunTree();

    NSUInteger length() const;
    NSUInteger runCount() const;
    // The run that holds `index` (index < length()). A read in the run this thread read last in
    // this tree, or in a run just after it, goes on from there instead of descending from the
    // root: drawing reads the attributes of line after line.
    Run runAtIndex(NSUInteger index) const;
    // Replaces [range] of the covered length by `length` units carrying `attributes` (nothing is
    // inserted when length is 0). Neighbours with equal attributes are merged.
    void replace(NSRange range, NSUInteger length, std::shared_ptr<const NSAttributes> attributes);
    // Calls `visit` for each run that meets `range`, in order, with the run's full range; stops
    // when it answers false.
    void forEachRun(NSRange range, const std::function<bool(const Run&)>& visit) const;
    // Builds a tree from consecutive runs in O(n); empty runs are skipped and equal neighbours merged.
    static NSAttributeRunTree
    fromRuns(const std::vector<std::pair<NSUInteger, std::shared_ptr<const NSAttributes>>>& runs);
    // Replaces the runs of [location, location + the runs' total length) by consecutive `runs`
    // (the range clamped to the covered length), built in one pass and spliced in: O(runs + log n)
    // however many runs it replaces. Equal neighbours are merged, at the seams too.
    void replaceRuns(NSUInteger location,
                     const std::vector<std::pair<NSUInteger, std::shared_ptr<const NSAttributes>>>& runs);

    // A place in the runs that walks on to the next run in constant time (amortised), where
    // runAtIndex descends from the root each time. It holds the tree's nodes: it is good while
    // the tree is not changed (isCurrent), and is sought again otherwise.
    class Cursor {
    public:
        explicit Cursor(const NSAttributeRunTree& tree) : _tree(&tree) {}
        // Moves to the run that holds `index`; false (and no run) when index >= length().
        bool seek(NSUInteger index);
        // Moves to the run after the current one; false at the end.
        bool next();
        bool isCurrent() const { return _node && _version == _tree->_version; }
        NSRange range() const;
        const std::shared_ptr<const NSAttributes>& attributes() const;

    private:
        struct Pending {
            const Node* node;
            NSUInteger start;
        };
        // The ancestors still to come, nearest last. A cursor is made for every enumeration of a
        // drawn range, so the path is held inline: the tree stays balanced, and a path longer
        // than the inline part (a tree of millions of runs) goes on in the heap.
        using PendingStack = NSInlineStack<Pending, 48>;
        const NSAttributeRunTree* _tree;
        uint64_t _version = 0;
        const Node* _node = nullptr;
        NSUInteger _start = 0;
        PendingStack _after;
    };

private:
    static Node*
    buildFromRuns(const std::vector<std::pair<NSUInteger, std::shared_ptr<const NSAttributes>>>& runs,
                  uint64_t& seed);
    // A number never given to another tree or to this one before: a place kept across reads
    // (a cursor, the last read of a thread) is good only while the tree at its address still has
    // the number it was taken at, whatever was freed and made at that address in between.
    static uint64_t freshVersion();

    Node* _root = nullptr;
    uint64_t _seed = 0x9E3779B97F4A7C15ull;
    uint64_t _version = freshVersion(); // changes with every change of the runs
};

class NSAttributedString : public NSObject {
public:
    NSAttributedString() = default;
    explicit NSAttributedString(std::u16string string, const NSAttributes& attributes = {});
    explicit NSAttributedString(std::string_view utf8, const NSAttributes& attributes = {});
    explicit NSAttributedString(const char* utf8, const NSAttributes& attributes = {})
        : NSAttributedString(std::string_view(utf8), attributes) {}
    // Copies read through the other string's virtual accessors, so copying a subclass that keeps
    // its own store copies what it shows.
    NSAttributedString(const NSAttributedString& other);
    NSAttributedString(NSAttributedString&& other) noexcept;
    NSAttributedString& operator=(const NSAttributedString& other);
    NSAttributedString& operator=(NSAttributedString&& other) noexcept;
    ~NSAttributedString() override = default;

    // --- Primitive reads (virtual) ---
    virtual const std::u16string& string() const;
    // The attributes at `index` and, when asked, the range of the run that holds it. Past the end:
    // empty attributes and {length, 0}.
    virtual const NSAttributes& attributesAtIndex(NSUInteger index, NSRange* effectiveRange = nullptr) const;

    // --- Derived reads ---
    NSUInteger length() const { return string().size(); }
    std::string utf8String() const;
    // The attributes at `index` and the longest range around it, inside `rangeLimit`, over which
    // they stay equal.
    const NSAttributes& attributesAtIndex(NSUInteger index, NSRange* longestEffectiveRange,
                                          NSRange rangeLimit) const;
    // The value of one attribute at `index` (nil when absent) and the range over which it has that
    // value (nil ranges included).
    NSAny attribute(const NSAttributedStringKey& name, NSUInteger index,
                    NSRange* effectiveRange = nullptr) const;
    NSAny attribute(const NSAttributedStringKey& name, NSUInteger index, NSRange* longestEffectiveRange,
                    NSRange rangeLimit) const;
    // Typed convenience: the attribute's object narrowed to T (nullptr when absent or not a T).
    template <class T>
    std::shared_ptr<T> attributeObject(const NSAttributedStringKey& name, NSUInteger index) const {
        return attribute(name, index).template object<T>();
    }

    using NSAttributesEnumerationBlock =
        std::function<void(const NSAttributes& attributes, NSRange range, bool& stop)>;
    using NSAttributeEnumerationBlock = std::function<void(const NSAny& value, NSRange range, bool& stop)>;
    // Calls the block for each stretch of `range` with equal attributes (equal values of `name`),
    // front to back or with NSAttributedStringEnumerationReverse back to front. The block may
    // change attributes (not characters) inside the range it is given.
    void enumerateAttributesInRange(NSRange range, NSAttributedStringEnumerationOptions options,
                                    const NSAttributesEnumerationBlock& block) const;
    void enumerateAttribute(const NSAttributedStringKey& name, NSRange range,
                            NSAttributedStringEnumerationOptions options,
                            const NSAttributeEnumerationBlock& block) const;

    NSAttributedString attributedSubstringFromRange(NSRange range) const;
    bool isEqualToAttributedString(const NSAttributedString& other) const;
    bool operator==(const NSAttributedString& other) const { return isEqualToAttributedString(other); }
    // Whether any character in `range` carries an attachment attribute.
    bool containsAttachmentsInRange(NSRange range) const;
    bool containsAttachments() const { return containsAttachmentsInRange(NSMakeRange(0, length())); }

    // The attribute runs that meet `range` (clamped), clipped to it, in order (as stored: runs
    // of the base store are maximal; a subclass store may answer finer runs).
    std::vector<NSAttributeRunTree::Run> runsInRange(NSRange range) const;
    // The same runs in `runs`, replacing what it held: a caller that asks line after line keeps
    // one vector and reuses its storage.
    void runsInRange(NSRange range, std::vector<NSAttributeRunTree::Run>& runs) const;

    // A run with attributes that stay valid whatever is edited afterwards.
    struct RunRef {
        NSRange range;
        std::shared_ptr<const NSAttributes> attributes;
    };
    // Reads runs at indexes asked in order along the text, as an enumeration asks or a drawing
    // asks line after line. In the base store the run that follows the one answered last is
    // reached by walking on from it, not by descending the run tree again, so that reading a range
    // costs a step per run however long the text. After the runs changed, the next read descends
    // afresh. It reads the string it was made for, which must outlive it.
    class RunFinger {
    public:
        explicit RunFinger(const NSAttributedString& string) : _string(string), _cursor(string._runs) {}
        RunRef at(NSUInteger index);
        // runsInRange's answer, read from here.
        void runsInRange(NSRange range, std::vector<NSAttributeRunTree::Run>& runs);

    private:
        const NSAttributedString& _string;
        NSAttributeRunTree::Cursor _cursor;
    };

    // "text{name = value; ...}" per run.
    std::string description() const override;
    bool isEqual(const NSObject& other) const override;

protected:
    // The base store, for subclasses that build on it. A subclass that serves its own store must
    // override both string() and attributesAtIndex(index, effectiveRange).
    std::u16string _string;
    NSAttributeRunTree _runs;

    // Whether string() is the base store (then reads may take the run tree directly).
    bool usesBaseStore() const;
    // The run at `index` with attributes that stay valid whatever is edited afterwards.
    RunRef runRefAtIndex(NSUInteger index) const;

private:
    void assignFrom(const NSAttributedString& other);
};

class NSMutableAttributedString : public NSAttributedString {
public:
    using NSAttributedString::NSAttributedString;
    NSMutableAttributedString() = default;
    NSMutableAttributedString(const NSAttributedString& other) : NSAttributedString(other) {}
    NSMutableAttributedString(const NSMutableAttributedString& other) = default;
    NSMutableAttributedString(NSMutableAttributedString&& other) noexcept = default;
    NSMutableAttributedString& operator=(const NSMutableAttributedString& other) = default;
    NSMutableAttributedString& operator=(NSMutableAttributedString&& other) noexcept = default;

    // --- Primitive writes (virtual) ---
    // Replaces the characters of `range` (clamped) by `text`. The new characters take the
    // attributes of the first replaced character, or, when inserting, of the character before
    // the insertion point (after it at location 0; none in an empty string).
    virtual void replaceCharactersInRange(NSRange range, std::u16string_view text);
    // Sets exactly these attributes over `range` (clamped), dropping whatever was there.
    virtual void setAttributes(const NSAttributes& attributes, NSRange range);
    // setAttributes for several ranges at once (in ascending order, not overlapping): each range
    // gets exactly its attributes. Here it goes through setAttributes range by range; a store
    // that takes them in one edit (NSTextStorage) overrides it, and a subclass that changes what
    // setAttributes does must then override this too.
    using AttributeRuns = std::vector<std::pair<NSRange, std::shared_ptr<const NSAttributes>>>;
    virtual void setAttributeRuns(const AttributeRuns& runs);
    // Edit grouping hooks for subclasses that batch change processing; no-ops here.
    virtual void beginEditing() {}
    virtual void endEditing() {}

    // --- Derived writes (built on the two primitives) ---
    void replaceCharactersInRange(NSRange range, std::string_view utf8) {
        replaceCharactersInRange(range, NSUTF16Of(utf8));
    }
    void replaceCharactersInRange(NSRange range, const NSAttributedString& attributedString);
    void addAttribute(const NSAttributedStringKey& name, const NSAny& value, NSRange range);
    void addAttributes(const NSAttributes& attributes, NSRange range);
    void removeAttribute(const NSAttributedStringKey& name, NSRange range);
    void insertAttributedString(const NSAttributedString& attributedString, NSUInteger location);
    void appendAttributedString(const NSAttributedString& attributedString);
    void deleteCharactersInRange(NSRange range);
    void setAttributedString(const NSAttributedString& attributedString);

protected:
    // setAttributeRuns on the base store in one splice of the run tree; answers the range it
    // covered ({NSNotFound, 0} when nothing was set), or nullopt when the runs are not in
    // ascending order without overlaps (nothing was set then).
    std::optional<NSRange> replaceAttributeRunsOfBaseStore(const AttributeRuns& runs);

private:
    static std::u16string NSUTF16Of(std::string_view utf8);
};
