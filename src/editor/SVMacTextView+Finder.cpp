// The editor text view's text finder.
#include "appkit/NSMenu.h"
#include "appkit/NSTextFinder.h"
#include "appkit/NSWindow.h"
#include "editor/SVMTextViewFinderClient.h"
#include "editor/SVMacTextView.h"

// Built on first use and kept, so the setup below, including the choice of find bar container,
// runs once per view.
std::shared_ptr<NSTextFinder> SVMacTextView::textFinder() {
    if (!_textFinder) {
        _textFinder = NSTextFinder::make();
        _textFinder->setIncrementalSearchingEnabled(true);
        _textFinder->setIncrementalSearchingShouldDimContentView(true);
        if (auto superview = this->superview())
            _textFinder->setFindBarContainer(superview->superview());
        _textFinderClient = std::make_shared<SVMTextViewFinderClient>(editorController(), self());
        _textFinderClient->setTextFinder(_textFinder);
        // The finder gets a raw pointer; the _textFinderClient member is what keeps the client
        // alive.
        _textFinder->setClient(_textFinderClient.get());
    }
    return _textFinder;
}

void SVMacTextView::performTextFinderAction(const id& sender) {
    // A sender that is null or not a menu item gives action 0.
    auto item = std::dynamic_pointer_cast<NSMenuItem>(sender);
    (void)textFinder()->performAction(static_cast<NSTextFinderAction>(item ? item->tag() : 0));
}

// Even this query creates the finder if there is none yet.
bool SVMacTextView::isFindBarVisible() {
    return textFinder()->isFindBarVisible();
}

bool SVMacTextView::isFindBarFirstResponder() {
    if (!isFindBarVisible())
        return false;
    auto window = this->window();
    auto responder = window ? std::dynamic_pointer_cast<NSView>(window->firstResponder()) : nullptr;
    auto container = textFinder()->findBarContainer();
    // The container is an ancestor of this view, so focus in the text itself would pass the last
    // test too and must be ruled out first.
    if (!responder || !container || responder.get() == this || responder->isDescendantOf(this))
        return false;
    return responder->isDescendantOf(container);
}
