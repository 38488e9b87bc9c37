#pragma once
// Character locations of text attachments by view identifier, for the layout manager that must
// know where an inline attachment stands when the text system asks for its view without an
// index. A cached location is only a hint: it is validated against the text before it is
// trusted, and a missing or stale entry is found again by a scan of the attachment attribute
// that resumes just after the attachment where the previous scan stopped, wraps at the end of
// the text, and records every attachment of the cached class it passes.
#include "foundation/NSAny.h"
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include "foundation/NSTypes.h"
#include <functional>
#include <map>
#include <memory>
#include <string>

class NSLayoutManager;
class NSTextAttachment;
class NSTextStorage;

// A class of text attachments (instances of it or of a subclass).
struct SVTextAttachmentType {
    std::string name;
    std::function<bool(const NSTextAttachment&)> isInstance;
    template <class T> static SVTextAttachmentType of(std::string name) {
        return {std::move(name),
                [](const NSTextAttachment& a) { return dynamic_cast<const T*>(&a) != nullptr; }};
    }
};

class SVTextAttachmentLocationCache : public NSObject {
public:
    // initWithLayoutManager:cachedTextAttachmentType: (halt location 0). The layout manager's
    // text storage is the text scanned.
    SVTextAttachmentLocationCache(const std::shared_ptr<NSLayoutManager>& layoutManager,
                                  SVTextAttachmentType cachedTextAttachmentType);
    static std::shared_ptr<SVTextAttachmentLocationCache>
    make(const std::shared_ptr<NSLayoutManager>& layoutManager,
         SVTextAttachmentType cachedTextAttachmentType) {
        return std::make_shared<SVTextAttachmentLocationCache>(layoutManager,
                                                               std::move(cachedTextAttachmentType));
    }

    // The attachment's location, NSNotFound when it is not in the text. An empty identifier
    // stands for nil.
    NSUInteger locationForTextAttachmentOfViewIdentifier(const std::string& identifier);
    // The same, reporting whether an entry existed before the scan, whether it survived
    // validation and how many attribute runs the scan visited (0 without a scan).
    NSUInteger locationForTextAttachmentOfViewIdentifier(const std::string& identifier,
                                                         bool* keyExistsBeforeEnumeration,
                                                         bool* validationSuccessful,
                                                         NSUInteger* stepsOfEnumeration);
    // Ignored for NSNotFound or an empty identifier.
    void setLocation(NSUInteger location, const std::string& forTextAttachmentOfViewIdentifier);
    // The scan resumes at the forgotten entry's location (0 when that is past the text's end).
    void forgetLocationForViewIdentifier(const std::string& identifier);
    // Halt location 0, no entries.
    void clear();

    // Whether the location holds an attachment of the cached class with this view identifier.
    [[nodiscard]] bool validateLocation(NSUInteger location, const std::string& againstViewIdentifier) const;
    // Just after the range, or 0 at (or past) the end of the text or for a NSNotFound range.
    NSUInteger nextLocationForRange(NSRange range) const;

    using EnumerationBlock = std::function<void(const NSAny& value, NSRange range, bool& stop)>;
    // The wrapping scan over the attachment attribute: from the halt location to the end, then
    // (unless stopped) from the start to the halt location. The ranges scanned are reported; the
    // halt location moves just past the run where the block stopped.
    void enumerateTextAttachmentsInRangeUsingBlock(const EnumerationBlock& block);
    void enumerateTextAttachmentsInRange(NSRange* firstEnumerateRangeResult,
                                         NSRange* secondEnumerateRangeResult, const EnumerationBlock& block);

    const std::map<std::string, NSUInteger>& locationByTextAttachmentIdentifier() const { return _locations; }
    NSUInteger previousScanHaltLocation() const { return _previousScanHaltLocation; }
    void setPreviousScanHaltLocation(NSUInteger location) { _previousScanHaltLocation = location; }
    std::shared_ptr<NSLayoutManager> layoutManager() const { return _layoutManager.lock(); }
    void setLayoutManager(const std::shared_ptr<NSLayoutManager>& layoutManager) {
        _layoutManager = layoutManager;
    }
    const SVTextAttachmentType& cachedTextAttachmentType() const { return _cachedTextAttachmentType; }
    void setCachedTextAttachmentType(SVTextAttachmentType type) {
        _cachedTextAttachmentType = std::move(type);
    }

private:
    std::shared_ptr<NSTextStorage> textStorage() const;
    NSUInteger textLength() const;

    std::map<std::string, NSUInteger> _locations;
    NSUInteger _previousScanHaltLocation = 0;
    std::weak_ptr<NSLayoutManager> _layoutManager;
    SVTextAttachmentType _cachedTextAttachmentType;
};
