#pragma once
// Attachments: objects that stand for one attachment character (U+FFFC) in text. The layout
// manager asks an attachment for its bounds while it lays a line out, and for a view provider
// when it shows the attachment in a text view: the provider loads the attachment's view and the
// attachment places it over the character. Provider classes are registered by file type.
#include "appkit/Forward.h"
#include "foundation/NSData.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include <functional>
#include <memory>
#include <string>

class NSLayoutManager;
class NSTextAttachment;
class NSTextContainer;

// Gives the view of one attachment shown at one character of one text view.
class NSTextAttachmentViewProvider : public NSObject {
public:
    // initWithTextAttachment:parentView:characterIndex:layoutManager:
    NSTextAttachmentViewProvider(const std::shared_ptr<NSTextAttachment>& textAttachment,
                                 const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
                                 const std::shared_ptr<NSLayoutManager>& layoutManager);
    ~NSTextAttachmentViewProvider() override = default;

    std::shared_ptr<NSTextAttachment> textAttachment() const { return _textAttachment.lock(); }
    std::shared_ptr<NSView> parentView() const { return _parentView.lock(); }
    std::shared_ptr<NSLayoutManager> layoutManager() const { return _layoutManager.lock(); }
    NSUInteger characterIndex() const { return _characterIndex; }

    // The view; loadView() makes it the first time the layout manager needs it.
    std::shared_ptr<NSView> view() const { return _view; }
    void setView(std::shared_ptr<NSView> view) { _view = std::move(view); }
    // Subclasses set the view here; the base makes none.
    virtual void loadView() {}
    // Whether the layout manager sizes the attachment from the view's bounds.
    virtual bool tracksTextAttachmentViewBounds() const { return _tracksBounds; }
    void setTracksTextAttachmentViewBounds(bool tracks) { _tracksBounds = tracks; }

private:
    std::weak_ptr<NSTextAttachment> _textAttachment;
    std::weak_ptr<NSView> _parentView;
    std::weak_ptr<NSLayoutManager> _layoutManager;
    NSUInteger _characterIndex = 0;
    std::shared_ptr<NSView> _view;
    bool _tracksBounds = false;
};

// A registered provider class: its name and how to make an instance.
struct NSTextAttachmentViewProviderClass {
    using Factory = std::function<std::shared_ptr<NSTextAttachmentViewProvider>(
        const std::shared_ptr<NSTextAttachment>& textAttachment, const std::shared_ptr<NSView>& parentView,
        NSUInteger characterIndex, const std::shared_ptr<NSLayoutManager>& layoutManager)>;
    std::string name;
    Factory make;
    explicit operator bool() const { return static_cast<bool>(make); }
};

class NSTextAttachment : public NSObject {
public:
    NSTextAttachment() = default;
    NSTextAttachment(NSData contents, std::string fileType)
        : _contents(std::move(contents)), _fileType(std::move(fileType)) {}
    [[nodiscard]] static std::shared_ptr<NSTextAttachment> make(NSData contents = {},
                                                                std::string fileType = {}) {
        return std::make_shared<NSTextAttachment>(std::move(contents), std::move(fileType));
    }
    ~NSTextAttachment() override = default;

    const NSData& contents() const { return _contents; }
    void setContents(NSData contents) { _contents = std::move(contents); }
    // A type identifier ("public.png"); selects the registered view provider class.
    const std::string& fileType() const { return _fileType; }
    void setFileType(std::string fileType) { _fileType = std::move(fileType); }
    std::shared_ptr<NSImage> image() const { return _image; }
    void setImage(std::shared_ptr<NSImage> image) { _image = std::move(image); }
    // The attachment's rectangle relative to the baseline: y is how far its bottom lies below
    // (negative) or above the baseline. The zero rectangle means "use the image's size".
    NSRect bounds() const { return _bounds; }
    void setBounds(NSRect bounds) { _bounds = bounds; }

    // The rectangle the attachment takes in a line: its bounds, else the image's size at the
    // baseline, else nothing.
    virtual NSRect attachmentBoundsForTextContainer(const std::shared_ptr<NSTextContainer>& textContainer,
                                                    NSRect proposedLineFragment, NSPoint glyphPosition,
                                                    NSUInteger characterIndex);

    // Whether the attachment is shown by a view (through a view provider) where it can be.
    bool allowsTextAttachmentView() const { return _allowsTextAttachmentView; }
    void setAllowsTextAttachmentView(bool allows) { _allowsTextAttachmentView = allows; }
    // A provider for showing the attachment in `parentView` at the character: an instance of the
    // class registered for the file type; nullptr when none is registered.
    virtual std::shared_ptr<NSTextAttachmentViewProvider>
    viewProviderForParentView(const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
                              const std::shared_ptr<NSLayoutManager>& layoutManager);
    // Puts the provider's view over the character: adds it to the parent view when it is not
    // there yet and gives it `frame` (parent view coordinates).
    virtual void placeView(const std::shared_ptr<NSView>& view, NSRect frame,
                           const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
                           const std::shared_ptr<NSLayoutManager>& layoutManager);
    // Takes the view away from the parent view (its character left the text).
    virtual void detachView(const std::shared_ptr<NSView>& view, const std::shared_ptr<NSView>& parentView);

    // The provider class registry (textAttachmentViewProviderClassForFileType:).
    static void registerTextAttachmentViewProviderClass(NSTextAttachmentViewProviderClass providerClass,
                                                        const std::string& fileType);
    static void unregisterTextAttachmentViewProviderClassForFileType(const std::string& fileType);
    // An empty class (false) when none is registered for the type.
    static NSTextAttachmentViewProviderClass
    textAttachmentViewProviderClassForFileType(const std::string& fileType);

private:
    NSData _contents;
    std::string _fileType;
    std::shared_ptr<NSImage> _image;
    NSRect _bounds{};
    bool _allowsTextAttachmentView = true;
    // Where the layout manager that looked the attachment up last keeps the entry of its view
    // provider: a hint that manager checks before trusting, so that drawing an attachment it shows
    // (a scroll stop draws every one in sight) reaches the entry without a table look-up.
    friend class NSLayoutManager;
    mutable const NSLayoutManager* _providerOwnerHint = nullptr;
    mutable uint32_t _providerSlotHint = 0;
};
