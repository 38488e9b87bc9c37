#include "tables/SVTableColumnTextView.h"
#include "appkit/NSWindow.h"
#include "velloe_tables/SVTableColumnTextStorage.h"

std::shared_ptr<SVTableColumnTextView>
SVTableColumnTextView::make(NSRect frame, const std::shared_ptr<NSTextContainer>& container) {
    auto view = std::make_shared<SVTableColumnTextView>(frame);
    view->initWithTextContainer(container);
    view->commonInit();
    return view;
}

std::shared_ptr<SVMacBaseTextView> SVTableColumnTextView::makeTextViewOfSameClass() const {
    return make(NSRect{}, nullptr);
}

std::shared_ptr<SVTableColumnTextStorage> SVTableColumnTextView::columnTextStorage() const {
    return std::dynamic_pointer_cast<SVTableColumnTextStorage>(textStorage());
}

bool SVTableColumnTextView::sv_isFirstResponder() const {
    auto window = this->window();
    if (!window)
        return false;
    auto responder = window->firstResponder();
    return responder && responder.get() == static_cast<const NSResponder*>(this);
}
