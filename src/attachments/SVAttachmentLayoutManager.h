#pragma once
// What an attachment asks of the layout manager of the text it sits in, and what that layout
// manager may ask of the attachment views it keeps.
//
// The layout manager of the system's text views (ziravaz's SVLayoutManager) implements
// SVAttachmentLayoutManager. Attachments, their views and their rules find it the way optional
// protocols are found, by a cast of the text system's layout manager to this interface
// (SVAttachmentLayoutManagerOf); another layout manager (the framework's own, a table cell's)
// answers nil, and the attachment then keeps the text framework's behaviour.
#include "foundation/NSTypes.h"
#include <memory>

class NSData;
class NSLayoutManager;
class NSTextAttachmentViewProvider;
class NSTextContainer;
class NSView;
class SVAbstractTextAttachment;
class TTParagraphStyle;

class SVAttachmentLayoutManager {
public:
    virtual ~SVAttachmentLayoutManager() = default;

    // ---- The attachment's view ----
    // The view the layout manager keeps for the attachment, made (or remade when of the wrong
    // class) when needed; initialCharacterIndex is where the attachment sits (NSNotFound: not
    // known yet).
    virtual std::shared_ptr<NSView>
    viewForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                          NSUInteger initialCharacterIndex) = 0;
    std::shared_ptr<NSView>
    viewForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) {
        return viewForTextAttachment(textAttachment, NSNotFound);
    }
    // The view the layout manager keeps for the attachment when it has made one; nothing is made
    // (nil when there is none).
    virtual std::shared_ptr<NSView>
    existingViewForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) const {
        (void)textAttachment;
        return nullptr;
    }
    // The provider through which the text system places the attachment's view.
    virtual std::shared_ptr<NSTextAttachmentViewProvider>
    viewProviderForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                                  const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex) = 0;

    // ---- Placement ----
    // The paragraph style at the index (nil past the end of the text).
    virtual std::shared_ptr<TTParagraphStyle> paragraphStyleForCharacterIndex(NSUInteger index) const = 0;
    // Before the view is placed over its character.
    virtual void willPlaceView(const std::shared_ptr<NSView>& view,
                               const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) = 0;
    // After the view entered its parent view.
    virtual void
    didAddViewForTextAttachment(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment) = 0;

    // ---- Sizes ----
    // Whether the text is being laid out on print pages (images then fit a page).
    virtual bool isRenderingImageForPrint() const = 0;

    // ---- Switching the note between large and small images ----
    // Drops the views of every attachment that has a thumbnail form (they are made anew).
    virtual void clearViewsForAllTextAttachmentsThatSupportThumbnailMode() = 0;
    // While set, the layout manager holds back its own reaction to the view-type change.
    virtual void setIsUpdatingForAttachmentViewTypeChange(bool value) = 0;
    // Lays the text out again for the new view type unless a switch is still under way.
    virtual void invalidateLayoutAfterAttachmentViewTypeChangeIfNecessary() = 0;
};

// The layout manager as an attachment sees it; nil when it does not host attachment views.
[[nodiscard]] std::shared_ptr<SVAttachmentLayoutManager>
SVAttachmentLayoutManagerOf(const std::shared_ptr<NSLayoutManager>& layoutManager);

// ---- What the layout manager asks of the attachment views and controllers it keeps ----

// Attachment views that follow the text size setting (the layout manager tells them when it
// changes).
class SVContentSizeCategoryObserving {
public:
    virtual ~SVContentSizeCategoryObserving() = default;
    virtual void contentSizeCategoryDidChange() = 0;
};

// A view that shows an inline drawing and takes new drawing data (the drawing's stored data).
class SVInlineDrawingDataView {
public:
    virtual ~SVInlineDrawingDataView() = default;
    virtual void drawingDataDidChange(const NSData& drawingData) = 0;
};

// The inline attachment controller's styling hook (layoutWithStyleAttributesOfCharacterIndex:):
// the layout manager sends it the character index each time the token is laid out.
class SVInlineAttachmentStyleLayout {
public:
    virtual ~SVInlineAttachmentStyleLayout() = default;
    virtual void layoutWithStyleAttributesOfCharacterIndex(NSUInteger characterIndex) = 0;
};
