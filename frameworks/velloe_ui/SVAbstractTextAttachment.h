#pragma once
// The text attachments of note text. An SVAbstractTextAttachment stands for one attachment
// character of a note's text storage: it knows the store object (attachment, inline attachment),
// its view identifier, how large it is in a text container (its content size plus its bounds
// margins) and which view (and view controller) shows it.
//
// The system adds operations to these classes per kind (view providers, placement, sizes, view
// classes) through SVTextAttachmentAdditions: the first registration, newest first, whose
// `matches` accepts an attachment and that fills an operation answers it; otherwise the class's
// own behaviour below answers.
#include "appkit/text/NSTextAttachment.h"
#include "foundation/NSAny.h"
#include "foundation/NSGeometry.h"
#include "velloe_ui/SVSupplementalSlotCache.h"
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSColor;
class NSLayoutManager;
class NSTextContainer;
class NSView;
class NSViewController;
class SVAbstractTextAttachment;
class SVBaseAttachment;
class TTAttachment;

// Margins around the attachment's content inside its glyph rectangle.
struct SVAttachmentBoundsMargins {
    CGFloat leading = 0;
    CGFloat trailing = 0;
    CGFloat top = 0;
    CGFloat bottom = 0;
    bool operator==(const SVAttachmentBoundsMargins&) const = default;
};

// A class of attachment views: how to tell its instances and how to make one.
struct SVAttachmentViewClass {
    std::string name;
    std::function<bool(const NSView&)> isInstance;
    std::function<std::shared_ptr<NSView>(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                                          bool forManualRendering)>
        make;
    explicit operator bool() const { return static_cast<bool>(make); }
    // The class of V (made with V::make(textAttachment, forManualRendering)).
    template <class V> static SVAttachmentViewClass of(std::string name) {
        return SVAttachmentViewClass{
            std::move(name), [](const NSView& view) { return dynamic_cast<const V*>(&view) != nullptr; },
            [](const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering) {
                return std::static_pointer_cast<NSView>(V::make(textAttachment, forManualRendering));
            }};
    }
};

// A class of attachment view controllers (empty: the attachment is shown by a plain view).
struct SVAttachmentViewControllerClass {
    std::string name;
    std::function<std::shared_ptr<NSViewController>(
        const std::shared_ptr<SVAbstractTextAttachment>& textAttachment, bool forManualRendering,
        const std::shared_ptr<NSLayoutManager>& layoutManager, NSUInteger initialCharacterIndex)>
        make;
    explicit operator bool() const { return static_cast<bool>(make); }
};

struct SVTextAttachmentAdditions {
    std::string name;
    std::function<bool(const SVAbstractTextAttachment&)> matches;
    std::function<std::shared_ptr<NSTextAttachmentViewProvider>(
        SVAbstractTextAttachment&, const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
        const std::shared_ptr<NSLayoutManager>& layoutManager)>
        viewProviderForParentView;
    std::function<void(SVAbstractTextAttachment&, const std::shared_ptr<NSView>& view, NSRect frame,
                       const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
                       const std::shared_ptr<NSLayoutManager>& layoutManager)>
        placeView;
    std::function<NSSize(SVAbstractTextAttachment&, const std::shared_ptr<NSTextContainer>& container)>
        attachmentSizeForTextContainer;
    std::function<NSRect(SVAbstractTextAttachment&, const std::shared_ptr<NSTextContainer>& container,
                         NSRect proposedLineFragment, NSPoint glyphPosition, NSUInteger characterIndex)>
        attachmentBoundsForTextContainer;
    std::function<SVAttachmentViewClass(const SVAbstractTextAttachment&)> attachmentViewClass;
    std::function<SVAttachmentViewControllerClass(const SVAbstractTextAttachment&)>
        attachmentViewControllerClass;
    std::function<std::shared_ptr<NSView>(SVAbstractTextAttachment&)> newlyCreatedViewForManualRendering;
};

class SVAbstractTextAttachment : public NSTextAttachment {
public:
    SVAbstractTextAttachment() = default;
    ~SVAbstractTextAttachment() override = default;

    // The store object (an SVAttachment or SVInlineAttachment).
    virtual std::shared_ptr<SVBaseAttachment> baseAttachment() const = 0;
    // The model value this attachment stands for in the note text (kept when the text is written
    // back to the note).
    std::shared_ptr<TTAttachment> ttAttachment() const { return _ttAttachment; }
    void setTTAttachment(std::shared_ptr<TTAttachment> attachment) {
        _ttAttachment = std::move(attachment);
        forgetSupplementalViewRecord();
    }

    // The identifier its views are kept under: the store object's identifier (else the model
    // value's). Empty when it has none.
    virtual std::string viewIdentifier() const;
    std::string attachmentIdentifier() const { return viewIdentifier(); }
    // Whether this client cannot show the attachment.
    virtual bool isUnsupported() const;

    // What the layout manager showing the attachment's view keeps with it, so that a scroll stop
    // reaches the view's state from the attachment without looking the attachment up: the view
    // identifier (read again once the store object or the model value is replaced) and the
    // number the layout manager keeps the identifier's state under. Main thread only.
    struct SupplementalViewRecord {
        std::string identifier;
        SVSupplementalSlotCache slot;
    };
    SupplementalViewRecord& supplementalViewRecord();

    CGFloat foregroundAlpha() const { return _foregroundAlpha; }
    void setForegroundAlpha(CGFloat alpha) { _foregroundAlpha = alpha; }
    std::shared_ptr<NSColor> highlightColor() const { return _highlightColor; }
    void setHighlightColor(std::shared_ptr<NSColor> color) { _highlightColor = std::move(color); }
    SVAttachmentBoundsMargins attachmentBoundsMargins() const { return _margins; }
    void setAttachmentBoundsMargins(SVAttachmentBoundsMargins margins) { _margins = margins; }

    // The size of the content, without margins; a preferred size (when set) scaled down to fit
    // the available width, else the kind's default.
    virtual NSSize attachmentSizeForTextContainer(const std::shared_ptr<NSTextContainer>& container);
    // The size and bounds the class itself gives, whatever additions are registered.
    NSSize classAttachmentSizeForTextContainer(const std::shared_ptr<NSTextContainer>& container);
    NSRect classAttachmentBoundsForTextContainer(const std::shared_ptr<NSTextContainer>& textContainer,
                                                 NSRect proposedLineFragment, NSPoint glyphPosition,
                                                 NSUInteger characterIndex);
    NSSize preferredSize() const { return _preferredSize; }
    void setPreferredSize(NSSize size) { _preferredSize = size; }
    // The container's width less its padding at both ends and the horizontal margins.
    CGFloat availableWidthForTextContainer(const std::shared_ptr<NSTextContainer>& container) const;
    // The glyph rectangle: the content size grown by the margins, on the baseline.
    NSRect attachmentBoundsForTextContainer(const std::shared_ptr<NSTextContainer>& textContainer,
                                            NSRect proposedLineFragment, NSPoint glyphPosition,
                                            NSUInteger characterIndex) override;

    // The views that show it.
    virtual SVAttachmentViewClass attachmentViewClass() const;
    virtual SVAttachmentViewControllerClass attachmentViewControllerClass() const;
    virtual std::shared_ptr<NSView> newlyCreatedView();
    virtual std::shared_ptr<NSView> newlyCreatedViewForManualRendering();
    virtual bool supportsThumbnailView() const { return false; }
    static CGFloat defaultAttachmentThumbnailViewHeight() { return 100; }

    // A provider that shows the view of the class registered for the file type (unless
    // unsupported), else `newlyCreatedView`.
    std::shared_ptr<NSTextAttachmentViewProvider>
    viewProviderForParentView(const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
                              const std::shared_ptr<NSLayoutManager>& layoutManager) override;
    void placeView(const std::shared_ptr<NSView>& view, NSRect frame,
                   const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
                   const std::shared_ptr<NSLayoutManager>& layoutManager) override;

    static void registerAdditions(SVTextAttachmentAdditions additions);
    static void unregisterAdditions(const std::string& name);

    // Values others keep with this object under keys of their own (nil when absent).
    NSAny associatedValue(const std::string& key) const;
    void setAssociatedValue(const std::string& key, NSAny value);

protected:
    // The size when no preferred size is set.
    virtual NSSize defaultAttachmentSize(const std::shared_ptr<NSTextContainer>& container);
    // A copy of the operation of the newest additions that match this attachment and fill it
    // (nullopt when none does); a copy, so that a registration on another thread cannot pull the
    // operation from under its call.
    template <class F> std::optional<F> addition(F SVTextAttachmentAdditions::*slot) const;
    // The object the view identifier comes from was replaced: the record reads it again.
    void forgetSupplementalViewRecord() { _supplementalViewRecordRead = false; }

private:
    std::shared_ptr<TTAttachment> _ttAttachment;
    SupplementalViewRecord _supplementalViewRecord;
    bool _supplementalViewRecordRead = false;
    CGFloat _foregroundAlpha = 1;
    std::shared_ptr<NSColor> _highlightColor;
    SVAttachmentBoundsMargins _margins;
    NSSize _preferredSize{};
    std::map<std::string, NSAny> _associatedValues;
};

// The provider of a view the attachment makes itself (newlyCreatedView).
class SVTextAttachmentDefaultViewProvider : public NSTextAttachmentViewProvider {
public:
    using NSTextAttachmentViewProvider::NSTextAttachmentViewProvider;
    void loadView() override;
};
