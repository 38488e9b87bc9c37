/*
 * Sizes an attachment within a line and connects it to the view that can show it. A process-wide
 * registry maps file types to provider classes; viewProviderForParentView looks up the
 * attachment's type there and has the factory build a provider. The view then goes through
 * placeView and detachView, which change the view hierarchy only where needed.
 */
#include "appkit/text/NSTextAttachment.h"

#include <map>
#include <mutex>

#include "appkit/NSImage.h"
#include "appkit/NSView.h"

// The attachment, parent view and layout manager are kept as weak pointers, so a provider does not
// prolong their lives and its accessors return null once they are gone. No view is loaded here.
NSTextAttachmentViewProvider::NSTextAttachmentViewProvider(
    const std::shared_ptr<NSTextAttachment>& textAttachment, const std::shared_ptr<NSView>& parentView,
    NSUInteger characterIndex, const std::shared_ptr<NSLayoutManager>& layoutManager)
    : _textAttachment(textAttachment), _parentView(parentView), _layoutManager(layoutManager),
      _characterIndex(characterIndex) {
}

namespace {
struct ProviderRegistry {
    std::mutex mutex;
    std::map<std::string, NSTextAttachmentViewProviderClass> classes;
};
// Being a function-local static, the registry is built on first use, so it is ready even for
// registrations made during static initialization.
ProviderRegistry& providerRegistry() {
    static ProviderRegistry registry;
    return registry;
}
} // namespace

NSRect
NSTextAttachment::attachmentBoundsForTextContainer(const std::shared_ptr<NSTextContainer>& textContainer,
                                                   NSRect proposedLineFragment, NSPoint glyphPosition,
                                                   NSUInteger characterIndex) {
    (void)textContainer, (void)proposedLineFragment, (void)glyphPosition, (void)characterIndex;
    // One non-zero dimension is enough for the explicit bounds to win. Bounds with an origin but a
    // zero size are passed over in favour of the image.
    if (_bounds.size.width != 0 || _bounds.size.height != 0)
        return _bounds;
    if (_image)
        return NSRect{{0, 0}, _image->size()};
    return NSZeroRect;
}

std::shared_ptr<NSTextAttachmentViewProvider>
NSTextAttachment::viewProviderForParentView(const std::shared_ptr<NSView>& parentView,
                                            NSUInteger characterIndex,
                                            const std::shared_ptr<NSLayoutManager>& layoutManager) {
    auto providerClass = textAttachmentViewProviderClassForFileType(_fileType);
    if (!providerClass)
        return nullptr;
    // The lookup returned a copy and released the registry mutex, so a factory may itself register
    // or look up classes without deadlocking.
    return providerClass.make(self<NSTextAttachment>(), parentView, characterIndex, layoutManager);
}

void NSTextAttachment::placeView(const std::shared_ptr<NSView>& view, NSRect frame,
                                 const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
                                 const std::shared_ptr<NSLayoutManager>& layoutManager) {
    (void)characterIndex, (void)layoutManager;
    if (!view)
        return;
    // Adding is skipped when the view is already in this parent, so repeated calls only update the
    // frame. Without a parent, just the frame is set.
    if (parentView && view->superview() != parentView)
        parentView->addSubview(view);
    if (view->frame() != frame)
        view->setFrame(frame);
}

void NSTextAttachment::detachView(const std::shared_ptr<NSView>& view,
                                  const std::shared_ptr<NSView>& parentView) {
    if (!view)
        return;
    // A view that has since moved to another superview is left there. With a null parent it is
    // removed from wherever it is.
    if (!parentView || view->superview() == parentView)
        view->removeFromSuperview();
}

void NSTextAttachment::registerTextAttachmentViewProviderClass(
    NSTextAttachmentViewProviderClass providerClass, const std::string& fileType) {
    auto& registry = providerRegistry();
    std::lock_guard lock(registry.mutex);
    // Registering a type again replaces its earlier class.
    registry.classes[fileType] = std::move(providerClass);
}

void NSTextAttachment::unregisterTextAttachmentViewProviderClassForFileType(const std::string& fileType) {
    auto& registry = providerRegistry();
    std::lock_guard lock(registry.mutex);
    registry.classes.erase(fileType);
}

NSTextAttachmentViewProviderClass
NSTextAttachment::textAttachmentViewProviderClassForFileType(const std::string& fileType) {
    auto& registry = providerRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.classes.find(fileType);
    if (it == registry.classes.end())
        return {};
    return it->second;
}
