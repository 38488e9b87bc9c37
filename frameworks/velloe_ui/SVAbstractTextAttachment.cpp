/*
 * Gives the attachments in a text their sizes, bounds and views, and chooses which kind of text
 * attachment stands for a stored one. Questions that have a slot in SVTextAttachmentAdditions go
 * to the registered additions first, through addition(), and to the class's own answer when none
 * takes them. Views come from attachmentViewClass(), which subclasses override, and reach the text
 * system through a view provider. Two process-wide registries, each behind its own mutex, hold the
 * additions and the makers of kinds.
 */
#include "velloe_ui/SVAbstractTextAttachment.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "appkit/NSFont.h"
#include "appkit/NSView.h"
#include "appkit/text/NSTextContainer.h"
#include "foundation/NSString.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_ui/SVBaseAttachmentView.h"
#include "velloe_ui/SVInlineAttachmentView.h"
#include "velloe_ui/SVInlineTextAttachment.h"
#include "velloe_ui/SVTextAttachment.h"
#include "velloe_ui/SVUnsupportedAttachmentView.h"

namespace {

// Kept in order of registration, which matters because addition() searches from the back.
struct AdditionsRegistry {
    std::mutex mutex;
    std::vector<SVTextAttachmentAdditions> additions;
};
AdditionsRegistry& additionsRegistry() {
    // A function-local static is made on the first call, so code registering during static
    // initialization finds it ready.
    static AdditionsRegistry registry;
    return registry;
}

// Holds one maker per type identifier; registering the type again replaces it.
struct KindRegistry {
    std::mutex mutex;
    std::map<std::string, SVTextAttachment::Maker> makers;
};
KindRegistry& kindRegistry() {
    static KindRegistry registry;
    return registry;
}

// The kind of text attachment that shows an attachment of the store's type.
std::shared_ptr<SVTextAttachment> textAttachmentOfKind(const SVAttachment* attachment) {
    if (!attachment)
        return std::make_shared<SVTextAttachment>();
    // Tested before the type, so an unsupported attachment of type image gets the fallback kind
    // and not SVImageTextAttachment.
    if (attachment->isUnsupported())
        return std::make_shared<SVUnsupportedTextAttachmentWithFallbackImage>();
    switch (attachment->attachmentType()) {
    case SVAttachmentTypeImage:
        return std::make_shared<SVImageTextAttachment>();
    case SVAttachmentTypeMovie:
        return std::make_shared<SVMovieTextAttachment>();
    case SVAttachmentTypePDF:
        return std::make_shared<SVPDFTextAttachment>();
    case SVAttachmentTypeGallery:
        return std::make_shared<SVGalleryTextAttachment>();
    case SVAttachmentTypeInlineDrawingV1:
    case SVAttachmentTypeInlineDrawingV2:
        return std::make_shared<SVDrawingTextAttachment>();
    case SVAttachmentTypeURL:
    case SVAttachmentTypeMap:
    case SVAttachmentTypeVCard:
    case SVAttachmentTypeAudio:
    case SVAttachmentTypeFile:
        return std::make_shared<SVBrickTextAttachment>();
    default:
        return std::make_shared<SVTextAttachment>();
    }
}

} // namespace

// ---- SVAbstractTextAttachment ----

NSAny SVAbstractTextAttachment::associatedValue(const std::string& key) const {
    // A look-up through find adds no entry for a key that is absent, and an absent key reads as
    // nil.
    auto it = _associatedValues.find(key);
    return it == _associatedValues.end() ? NSAny() : it->second;
}

void SVAbstractTextAttachment::setAssociatedValue(const std::string& key, NSAny value) {
    // Nil is not stored but removes the entry, so a key set to nil and one never set read the
    // same.
    if (value.isNil()) {
        _associatedValues.erase(key);
    } else {
        _associatedValues[key] = std::move(value);
    }
}

void SVAbstractTextAttachment::registerAdditions(SVTextAttachmentAdditions additions) {
    auto& registry = additionsRegistry();
    std::lock_guard lock(registry.mutex);
    // Names are not checked for duplicates: two additions of one name both stay, and
    // unregisterAdditions removes both.
    registry.additions.push_back(std::move(additions));
}

// An operation that addition() has already copied out can still run after this returns, so what it
// uses must outlive such a call.
void SVAbstractTextAttachment::unregisterAdditions(const std::string& name) {
    auto& registry = additionsRegistry();
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.additions, [&](const SVTextAttachmentAdditions& a) { return a.name == name; });
}

// Finds the operation for one slot, the latest registered addition first. An addition that leaves
// the slot empty is passed over: if A gives a size and B, registered later, only a view class, a
// size question reaches A. The operation is returned as a copy and called after the lock is
// released, so it may itself lead to another look-up, as bounds do when they ask for the size.
template <class F>
std::optional<F> SVAbstractTextAttachment::addition(F SVTextAttachmentAdditions::*slot) const {
    auto& registry = additionsRegistry();
    std::lock_guard lock(registry.mutex);
    for (auto it = registry.additions.rbegin(); it != registry.additions.rend(); ++it) {
        const F& operation = (*it).*slot;
        // An addition without `matches` applies to every attachment. `matches` runs with the
        // registry locked, and the mutex is not recursive, so it must not register additions or
        // call a method that looks one up.
        if (operation && (!it->matches || it->matches(*this)))
            return operation;
    }
    return std::nullopt;
}

std::string SVAbstractTextAttachment::viewIdentifier() const {
    // The stored attachment's identifier goes before that of _ttAttachment; with neither, the
    // identifier is empty.
    if (auto attachment = baseAttachment())
        return attachment->identifier();
    if (_ttAttachment)
        return _ttAttachment->identifier();
    return {};
}

SVAbstractTextAttachment::SupplementalViewRecord& SVAbstractTextAttachment::supplementalViewRecord() {
    // The identifier is read on the first call and then kept, so the record has to be forgotten
    // when the attachment changes, as the setAttachment methods do.
    if (!_supplementalViewRecordRead) {
        _supplementalViewRecord = {viewIdentifier(), {}};
        _supplementalViewRecordRead = true;
    }
    return _supplementalViewRecord;
}

bool SVAbstractTextAttachment::isUnsupported() const {
    auto attachment = baseAttachment();
    // With no stored attachment the answer is false, so the text attachment is treated as
    // supported.
    return attachment ? attachment->isUnsupported() : false;
}

CGFloat SVAbstractTextAttachment::availableWidthForTextContainer(
    const std::shared_ptr<NSTextContainer>& container) const {
    if (!container)
        return 0;
    // The padding counts twice because it lies at both ends of a line. A container 300 wide with
    // padding 5 and margins of 8 on each side leaves 300 - 10 - 16 = 274. A container too narrow
    // for them gives 0, not a negative width.
    return std::max<CGFloat>(0, container->size().width - 2 * container->lineFragmentPadding() -
                                    _margins.leading - _margins.trailing);
}

NSSize SVAbstractTextAttachment::defaultAttachmentSize(const std::shared_ptr<NSTextContainer>& container) {
    return NSMakeSize(availableWidthForTextContainer(container), 100);
}

NSSize
SVAbstractTextAttachment::attachmentSizeForTextContainer(const std::shared_ptr<NSTextContainer>& container) {
    // An addition replaces the class's answer. One that wants to build on it must call
    // classAttachmentSizeForTextContainer, since asking this method again would find the same
    // addition.
    if (auto operation = addition(&SVTextAttachmentAdditions::attachmentSizeForTextContainer)) {
        return (*operation)(*this, container);
    }
    return classAttachmentSizeForTextContainer(container);
}

NSSize SVAbstractTextAttachment::classAttachmentSizeForTextContainer(
    const std::shared_ptr<NSTextContainer>& container) {
    // Both sides must be positive for the preferred size to count; otherwise the default size is
    // used.
    if (_preferredSize.width > 0 && _preferredSize.height > 0) {
        CGFloat available = availableWidthForTextContainer(container);
        // Too wide a size is scaled down in proportion: 600 by 300 with 274 available becomes 274
        // by 137. With no container, or no width available, the preferred size stays as it is, so
        // the result does not shrink to nothing.
        if (container && _preferredSize.width > available && available > 0) {
            return NSMakeSize(available, _preferredSize.height * available / _preferredSize.width);
        }
        return _preferredSize;
    }
    return defaultAttachmentSize(container);
}

NSRect SVAbstractTextAttachment::attachmentBoundsForTextContainer(
    const std::shared_ptr<NSTextContainer>& textContainer, NSRect proposedLineFragment, NSPoint glyphPosition,
    NSUInteger characterIndex) {
    if (auto operation = addition(&SVTextAttachmentAdditions::attachmentBoundsForTextContainer)) {
        return (*operation)(*this, textContainer, proposedLineFragment, glyphPosition, characterIndex);
    }
    return classAttachmentBoundsForTextContainer(textContainer, proposedLineFragment, glyphPosition,
                                                 characterIndex);
}

NSRect SVAbstractTextAttachment::classAttachmentBoundsForTextContainer(
    const std::shared_ptr<NSTextContainer>& textContainer, NSRect proposedLineFragment, NSPoint glyphPosition,
    NSUInteger characterIndex) {
    (void)proposedLineFragment, (void)glyphPosition, (void)characterIndex;
    // Asks the method that consults the additions, not the class's own, so an addition that gives
    // only a size changes the bounds too. The margins taken off the available width are added back
    // here: 274 + 16 = 290.
    NSSize size = attachmentSizeForTextContainer(textContainer);
    return NSMakeRect(0, 0, size.width + _margins.leading + _margins.trailing,
                      size.height + _margins.top + _margins.bottom);
}

SVAttachmentViewClass SVAbstractTextAttachment::attachmentViewClass() const {
    if (auto operation = addition(&SVTextAttachmentAdditions::attachmentViewClass))
        return (*operation)(*this);
    return SVAttachmentViewClass::of<SVBaseAttachmentView>("SVBaseAttachmentView");
}

SVAttachmentViewControllerClass SVAbstractTextAttachment::attachmentViewControllerClass() const {
    // There is no controller class by default: without an addition the answer is an empty class.
    if (auto operation = addition(&SVTextAttachmentAdditions::attachmentViewControllerClass)) {
        return (*operation)(*this);
    }
    return {};
}

// Answers null when the view class is empty. The flag passed to the maker is what tells this path
// from newlyCreatedViewForManualRendering, which passes true.
std::shared_ptr<NSView> SVAbstractTextAttachment::newlyCreatedView() {
    auto viewClass = attachmentViewClass();
    if (!viewClass)
        return nullptr;
    return viewClass.make(self<SVAbstractTextAttachment>(), false);
}

std::shared_ptr<NSView> SVAbstractTextAttachment::newlyCreatedViewForManualRendering() {
    // Additions have a slot of their own for this case; one that only replaces the view class
    // still takes effect below, through attachmentViewClass().
    if (auto operation = addition(&SVTextAttachmentAdditions::newlyCreatedViewForManualRendering)) {
        return (*operation)(*this);
    }
    auto viewClass = attachmentViewClass();
    if (!viewClass)
        return nullptr;
    return viewClass.make(self<SVAbstractTextAttachment>(), true);
}

std::shared_ptr<NSTextAttachmentViewProvider>
SVAbstractTextAttachment::viewProviderForParentView(const std::shared_ptr<NSView>& parentView,
                                                    NSUInteger characterIndex,
                                                    const std::shared_ptr<NSLayoutManager>& layoutManager) {
    if (auto operation = addition(&SVTextAttachmentAdditions::viewProviderForParentView)) {
        return (*operation)(*this, parentView, characterIndex, layoutManager);
    }
    // The order is an addition, then the provider registered for the file type, then the default
    // one. An unsupported attachment skips the registered provider, so its view comes from its own
    // attachmentViewClass().
    auto registered = textAttachmentViewProviderClassForFileType(fileType());
    if (registered && !isUnsupported()) {
        return registered.make(self<NSTextAttachment>(), parentView, characterIndex, layoutManager);
    }
    return std::make_shared<SVTextAttachmentDefaultViewProvider>(self<NSTextAttachment>(), parentView,
                                                                 characterIndex, layoutManager);
}

void SVAbstractTextAttachment::placeView(const std::shared_ptr<NSView>& view, NSRect frame,
                                         const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
                                         const std::shared_ptr<NSLayoutManager>& layoutManager) {
    // An addition takes over the placing entirely: NSTextAttachment's own placing does not run
    // after it.
    if (auto operation = addition(&SVTextAttachmentAdditions::placeView)) {
        (*operation)(*this, view, frame, parentView, characterIndex, layoutManager);
        return;
    }
    NSTextAttachment::placeView(view, frame, parentView, characterIndex, layoutManager);
}

void SVTextAttachmentDefaultViewProvider::loadView() {
    // The view is made when the provider loads it, not when the provider is made. For an
    // attachment of another class no view is set here.
    auto attachment = std::dynamic_pointer_cast<SVAbstractTextAttachment>(textAttachment());
    if (attachment)
        setView(attachment->newlyCreatedView());
}

// ---- SVBaseTextAttachment / SVTextAttachment ----

void SVBaseTextAttachment::setAttachment(std::shared_ptr<SVAttachment> attachment) {
    _attachment = std::move(attachment);
    // The record carries the identifier of the attachment being replaced, so it goes with it. A
    // null attachment leaves the file type as it was.
    forgetSupplementalViewRecord();
    if (_attachment)
        setFileType(_attachment->typeUTI());
}

std::shared_ptr<SVBaseAttachment> SVBaseTextAttachment::baseAttachment() const {
    return _attachment;
}

std::shared_ptr<SVTextAttachment>
SVTextAttachment::textAttachmentWithAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    // The maker is copied under the lock and called after it is released, so a maker may use the
    // kind registry itself.
    Maker maker;
    if (attachment) {
        auto& registry = kindRegistry();
        std::lock_guard lock(registry.mutex);
        auto it = registry.makers.find(attachment->typeUTI());
        if (it != registry.makers.end())
            maker = it->second;
    }
    // A registered maker goes before the built-in choice, even for an unsupported attachment. An
    // empty maker counts as none, and one that returns null gives a plain SVTextAttachment.
    auto textAttachment = maker ? maker() : textAttachmentOfKind(attachment.get());
    if (!textAttachment)
        textAttachment = std::make_shared<SVTextAttachment>();
    // Set here for each kind, so a maker need not attach anything.
    textAttachment->setAttachment(attachment);
    return textAttachment;
}

void SVTextAttachment::registerTextAttachmentKind(const std::string& typeUTI, Maker maker) {
    auto& registry = kindRegistry();
    std::lock_guard lock(registry.mutex);
    registry.makers[typeUTI] = std::move(maker);
}

void SVTextAttachment::unregisterTextAttachmentKind(const std::string& typeUTI) {
    auto& registry = kindRegistry();
    std::lock_guard lock(registry.mutex);
    // Text attachments already made keep their kind; new ones of this type get the built-in choice
    // again.
    registry.makers.erase(typeUTI);
}

SVAttachmentViewClass SVTextAttachment::attachmentViewClass() const {
    return SVAbstractTextAttachment::attachmentViewClass();
}

SVAttachmentViewClass SVUnsupportedTextAttachmentWithFallbackImage::attachmentViewClass() const {
    // Overriding the method replaces the base's look-up, so the additions are asked here again;
    // without this they could not change the view of an unsupported attachment.
    if (auto operation = addition(&SVTextAttachmentAdditions::attachmentViewClass))
        return (*operation)(*this);
    return SVAttachmentViewClass::of<SVUnsupportedAttachmentView>("SVUnsupportedAttachmentView");
}

NSSize SVImageTextAttachment::intrinsicContentSize() const {
    // Zero in both directions when no attachment is set; SVMovieTextAttachment does the same.
    auto stored = attachment();
    return stored ? stored->size() : NSSize{};
}

NSSize SVMovieTextAttachment::intrinsicContentSize() const {
    auto stored = attachment();
    return stored ? stored->size() : NSSize{};
}

NSSize SVTextAttachment::defaultAttachmentSize(const std::shared_ptr<NSTextContainer>& container) {
    return NSMakeSize(availableWidthForTextContainer(container), 100);
}

// ---- SVInlineTextAttachment ----

std::shared_ptr<SVInlineTextAttachment>
SVInlineTextAttachment::textAttachmentWithAttachment(const std::shared_ptr<SVInlineAttachment>& attachment) {
    // Inline attachments have a single kind, so the makers are not consulted.
    auto textAttachment = std::make_shared<SVInlineTextAttachment>();
    textAttachment->setAttachment(attachment);
    return textAttachment;
}

void SVInlineTextAttachment::setAttachment(std::shared_ptr<SVInlineAttachment> attachment) {
    _attachment = std::move(attachment);
    // As in SVBaseTextAttachment, the record must not keep the previous attachment's identifier.
    forgetSupplementalViewRecord();
    if (_attachment)
        setFileType(_attachment->typeUTI());
}

std::shared_ptr<SVBaseAttachment> SVInlineTextAttachment::baseAttachment() const {
    return _attachment;
}

std::string SVInlineTextAttachment::displayText() const {
    if (_attachment) {
        std::string text = _attachment->displayText();
        // An empty text from the attachment counts as none, and the text kept here is shown
        // instead.
        if (!text.empty())
            return text;
    }
    return _displayText;
}

SVAttachmentViewClass SVInlineTextAttachment::attachmentViewClass() const {
    if (auto operation = addition(&SVTextAttachmentAdditions::attachmentViewClass))
        return (*operation)(*this);
    return SVAttachmentViewClass::of<SVInlineAttachmentView>("SVInlineAttachmentView");
}

NSSize SVInlineTextAttachment::defaultAttachmentSize(const std::shared_ptr<NSTextContainer>& container) {
    (void)container;
    // The size follows the text and not the container: a text 42 wide gives 50 by 16. It applies
    // only while no preferred size is set.
    auto font = NSFont::systemFontOfSize(13);
    return NSMakeSize(font->widthOfString(std::string_view(displayText())) + 8, 16);
}
