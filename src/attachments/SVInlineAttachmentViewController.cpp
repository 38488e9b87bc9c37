/*
 * Supplies the registry with a factory for inline token controllers and ties one token's view to
 * the note text around it. The note's storage is reached through the layout manager, so styling
 * and token lookup both depend on that manager still being alive. Loading creates and styles the
 * view, and later layout passes style it again by character index. Requests from the view travel
 * the other way: the token is searched for in the text, and the range found is invalidated. The
 * attachments and the layout manager are held weakly, so the methods lock them and check for null
 * before use.
 */
#include "attachments/SVInlineAttachmentViewController.h"

#include "appkit/text/NSLayoutManager.h"
#include "appkit/text/NSTextContainer.h"
#include "appkit/text/NSTextStorage.h"
#include "attachments/SVAttachmentKind.h"
#include "attachments/SVInlineAttachmentKind.h"
#include "velloe_shared/SVInlineAttachment.h"
#include "velloe_support/SVAssert.h"
#include "velloe_support/SVLog.h"
#include "velloe_ui/SVAuthorHighlightsController.h"
#include "velloe_ui/SVInlineAttachmentView.h"
#include "velloe_ui/SVInlineTextAttachment.h"
#include "velloe_ui/SVTextController.h"
#include "velloe_ui/TTTextStorage.h"

namespace {

SVAttachmentViewControllerClass inlineControllerClass() {
    SVAttachmentViewControllerClass controllerClass;
    controllerClass.name = SVInlineAttachmentViewControllerClassName;
    controllerClass.make = [](const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                              bool forManualRendering, const std::shared_ptr<NSLayoutManager>& layoutManager,
                              NSUInteger initialCharacterIndex) -> std::shared_ptr<NSViewController> {
        // The registry hands over the abstract type, so the cast decides whether this controller
        // fits. A null or differently typed attachment yields no controller.
        auto inlineAttachment = std::dynamic_pointer_cast<SVInlineTextAttachment>(textAttachment);
        if (!inlineAttachment)
            return nullptr;
        return SVInlineAttachmentViewController::make(inlineAttachment, forManualRendering, layoutManager,
                                                      initialCharacterIndex);
    };
    return controllerClass;
}

// The controller class joins the registry once the kinds are installed.
const bool registered = [] {
    SVRegisterAttachmentViewControllerClass(inlineControllerClass());
    // The value itself carries nothing; it gives the constant an initializer, whose side effect is
    // the registration.
    return true;
}();

} // namespace

// The model attachment is read from the text attachment once, here, and stays null when no text
// attachment is given. Both are stored as weak pointers, so the caller or the text must keep them
// alive; the controller does not.
std::shared_ptr<SVInlineAttachmentViewController> SVInlineAttachmentViewController::make(
    const std::shared_ptr<SVInlineTextAttachment>& textAttachment, bool forManualRendering,
    const std::shared_ptr<NSLayoutManager>& layoutManager, NSUInteger initialCharacterIndex) {
    auto controller = std::make_shared<SVInlineAttachmentViewController>();
    controller->_textAttachment = textAttachment;
    controller->_attachment = textAttachment ? textAttachment->attachment() : nullptr;
    controller->_layoutManager = layoutManager;
    controller->_forManualRendering = forManualRendering;
    controller->_initialCharIndex = initialCharacterIndex;
    return controller;
}

std::shared_ptr<SVInlineAttachmentViewController>
SVInlineAttachmentViewController::makeWithNibName(const std::string&) {
    SVAssert(false, "SVInlineAttachmentViewController should never be initialized from nib.");
    return nullptr;
}

std::shared_ptr<SVInlineAttachmentViewController> SVInlineAttachmentViewController::makeWithCoder() {
    SVAssert(false, "SVInlineAttachmentViewController should never be archived.");
    return nullptr;
}

// Falls back on the loaded view when the weak pointer has expired or was never set, and stores
// what the view gives so that the next call finds it directly. With no view loaded the result is
// null, and the call does not load one.
std::shared_ptr<SVInlineTextAttachment> SVInlineAttachmentViewController::textAttachment() {
    auto textAttachment = _textAttachment.lock();
    if (!textAttachment) {
        if (auto view = inlineAttachmentView()) {
            textAttachment = view->textAttachment();
            _textAttachment = textAttachment;
        }
    }
    return textAttachment;
}

std::shared_ptr<NSTextContainer> SVInlineAttachmentViewController::displayTextTextContainer() {
    if (!_displayTextTextContainer) {
        _displayTextTextContainer = NSTextContainer::make();
        _displayTextTextContainer->setLineFragmentPadding(2.0);
    }
    return _displayTextTextContainer;
}

std::shared_ptr<NSLayoutManager> SVInlineAttachmentViewController::displayTextLayoutManager() {
    if (!_displayTextLayoutManager) {
        _displayTextLayoutManager = NSLayoutManager::make();
        _displayTextLayoutManager->addTextContainer(displayTextTextContainer());
    }
    return _displayTextLayoutManager;
}

// Asking for the storage builds the whole chain, since each getter asks for the next object down;
// asking for the container alone builds just the container. The strong members keep all three
// alive for as long as the controller lives.
std::shared_ptr<NSTextStorage> SVInlineAttachmentViewController::displayTextTextStorage() {
    if (!_displayTextTextStorage) {
        _displayTextTextStorage = NSTextStorage::make();
        _displayTextTextStorage->addLayoutManager(displayTextLayoutManager());
    }
    return _displayTextTextStorage;
}

void SVInlineAttachmentViewController::loadView() {
    // The pointer is locked directly because the fallback in textAttachment() reads the loaded
    // view, which does not exist yet. If the attachment is gone, a null view is set and the
    // styling steps below find nothing to work on.
    auto textAttachment = _textAttachment.lock();
    std::shared_ptr<NSView> view;
    if (textAttachment)
        view = _forManualRendering ? textAttachment->newlyCreatedViewForManualRendering()
                                   : textAttachment->newlyCreatedView();
    // The view has to be set before the layout call, which looks it up again through
    // viewIfLoaded(); in the other order the first styling would be lost.
    setView(view);
    layoutWithStyleAttributesOfCharacterIndex(_initialCharIndex);
    if (auto styling = std::dynamic_pointer_cast<SVInlineAttachmentViewStyling>(view)) {
        // The delegate goes in before the insertion animation starts, so redraw or relayout
        // requests made while it runs can reach this controller.
        styling->setInlineAttachmentDelegate(
            std::static_pointer_cast<SVInlineAttachmentViewAnimationDelegate>(
                self<SVInlineAttachmentViewController>()));
        styling->animateInsertionIfNecessary();
    }
}

std::shared_ptr<SVInlineAttachmentView> SVInlineAttachmentViewController::inlineAttachmentView() const {
    return std::dynamic_pointer_cast<SVInlineAttachmentView>(viewIfLoaded());
}

std::shared_ptr<NSTextStorage> SVInlineAttachmentViewController::noteTextStorage() const {
    auto layoutManager = _layoutManager.lock();
    return layoutManager ? layoutManager->textStorage() : nullptr;
}

void SVInlineAttachmentViewController::layoutWithStyleAttributesOfCharacterIndex(NSUInteger index) {
    // A storage that is not a TTTextStorage counts as missing here, because the styler used
    // further down is asked of that type.
    auto storage = std::dynamic_pointer_cast<TTTextStorage>(noteTextStorage());
    std::optional<NSAttributes> attributes;
    // An index at or past the end of the text is as good as none: the token is not there.
    if (index == NSNotFound || !storage || index >= storage->length()) {
        auto textAttachment = _textAttachment.lock();
        SVLog::ui().error("View of Token Attachment %@ character index is NSNotFound",
                          textAttachment ? textAttachment->viewIdentifier() : std::string("(null)"));
    } else {
        // Reached only for an index inside the text: with length 10, index 9 is read and index 10
        // is logged instead. In the logged case the optional stays empty and the view is still
        // styled, just without attributes.
        attributes = storage->attributesAtIndex(index, nullptr);
    }
    auto styling = std::dynamic_pointer_cast<SVInlineAttachmentViewStyling>(viewIfLoaded());
    if (!styling)
        return;
    // While the author highlights are being updated the token shows its author's highlight;
    // otherwise it is styled like the text around it.
    auto controller = storage ? std::dynamic_pointer_cast<SVTextController>(storage->styler()) : nullptr;
    auto highlights = controller ? controller->authorHighlightsController() : nullptr;
    // Dereferencing the storage needs no check of its own, since highlights can only be non-null
    // when the controller was found through that storage.
    if (highlights && highlights->isPerformingHighlightUpdatesForTextStorage(*storage))
        styling->updateHighlightsWithAttributes(attributes);
    else
        styling->updateStyleWithAttributes(attributes);
}

void SVInlineAttachmentViewController::setHighlightPatternRegex(std::shared_ptr<NSRegularExpression> regex) {
    if (auto styling = std::dynamic_pointer_cast<SVInlineAttachmentViewStyling>(viewIfLoaded()))
        styling->setInlineHighlightPatternRegex(std::move(regex));
}

void SVInlineAttachmentViewController::updateDisplayTextTextStorage() {
    auto attachment = this->attachment();
    auto styling = std::dynamic_pointer_cast<SVInlineAttachmentViewStyling>(viewIfLoaded());
    const NSAttributedString text(attachment ? attachment->displayText() : std::string(),
                                  styling ? styling->surroundingAttributes() : NSAttributes{});
    // The text is compared first, so an unchanged token causes no edit and no new layout of the
    // display text. A vanished attachment gives an empty string, which clears what was there.
    auto storage = displayTextTextStorage();
    if (!(*storage == text))
        storage->replaceCharactersInRange(NSMakeRange(0, storage->length()), text);
    // The container follows the view's bounds so that the display text is laid out in the space
    // the view has; without a loaded view it shrinks to zero size.
    auto view = viewIfLoaded();
    const NSSize size = view ? view->bounds().size : NSZeroSize;
    auto container = displayTextTextContainer();
    if (container->size() != size)
        container->setSize(size);
}

NSRange SVInlineAttachmentViewController::findToken(NSRange range) const {
    NSRange found{NSNotFound, 0};
    auto storage = noteTextStorage();
    // The target comes from the loaded view, so nothing is found while the view is not loaded,
    // even if the token is in the text.
    auto view = inlineAttachmentView();
    auto textAttachment = view ? view->textAttachment() : nullptr;
    auto target = textAttachment ? textAttachment->attachment() : nullptr;
    if (!storage || !target)
        return found;
    const NSRange whole = NSMakeRange(0, storage->length());
    // Clips a stale range to the text before it is enumerated. For example, {12, 1} in a text of
    // length 10 leaves length 0 and the search ends here.
    const NSRange bounded = NSIntersectionRange(range, whole);
    if (bounded.length == 0)
        return found;
    storage->enumerateAttribute(NSAttachmentAttributeName, bounded,
                                NSAttributedStringEnumerationLongestEffectiveRangeNotRequired,
                                [&](const NSAny& value, NSRange at, bool& stop) {
                                    auto candidate = value.object<SVInlineTextAttachment>();
                                    // The model attachments are compared, not the text
                                    // attachments, so another text attachment for the same model
                                    // still matches. The first match ends the search and is
                                    // reported with length 1, as a token takes up one character.
                                    if (candidate && candidate->attachment() == target) {
                                        found = NSMakeRange(at.location, 1);
                                        stop = true;
                                    }
                                });
    return found;
}

// Tries the remembered index first, which costs one character, and searches the whole text only if
// the token is not there. If the index is 12 and the token has moved to 15, the first search fails
// and the second returns {15, 1}.
NSRange SVInlineAttachmentViewController::attachmentRange() {
    NSRange range{NSNotFound, 0};
    if (_initialCharIndex != NSNotFound)
        range = findToken(NSMakeRange(_initialCharIndex, 1));
    if (range.location == NSNotFound) {
        auto storage = noteTextStorage();
        range = findToken(NSMakeRange(0, storage ? storage->length() : 0));
    }
    // Only an unset index is filled in; one that was set stays as it was even when the token was
    // found elsewhere. If the search failed, this stores NSNotFound again and changes nothing.
    if (_initialCharIndex == NSNotFound)
        _initialCharIndex = range.location;
    return range;
}

std::optional<NSRange> SVInlineAttachmentViewController::tokenRangeForRequestFrom(
    const std::shared_ptr<SVInlineAttachmentView>& view) {
    // Null is refused separately because an unloaded view is also null, and the comparison alone
    // would then accept the request.
    if (!view || view != inlineAttachmentView())
        return std::nullopt;
    const NSRange range = attachmentRange();
    if (range.location == NSNotFound)
        return std::nullopt;
    return range;
}

void SVInlineAttachmentViewController::redrawInlineAttachmentView(
    const std::shared_ptr<SVInlineAttachmentView>& view) {
    auto range = tokenRangeForRequestFrom(view);
    auto layoutManager = _layoutManager.lock();
    if (range && layoutManager)
        layoutManager->invalidateDisplayForCharacterRange(*range);
}

void SVInlineAttachmentViewController::relayoutInlineAttachmentView(
    const std::shared_ptr<SVInlineAttachmentView>& view) {
    auto range = tokenRangeForRequestFrom(view);
    auto layoutManager = _layoutManager.lock();
    // Unlike the redraw request, this discards the layout of the token's character, so its bounds
    // are worked out again; a token that changed size needs this one.
    if (range && layoutManager)
        layoutManager->invalidateLayoutForCharacterRange(*range, nullptr);
}
