#include "appkit/NSAccessibility.h"
#include "tables/SVMTableAccessibilityTextViewProxyElement.h"
#include "tables/SVTableAccessibilityController.h"
#include "tables/SVTableAttachmentViewController.h"
#include "tables/SVTableColumnTextView.h"

id SVTableColumnTextView::alternativeFocusedUIElement() const {
    auto controller = std::dynamic_pointer_cast<SVTableAttachmentViewController>(cellDelegate());
    auto ax = controller ? controller->tableAXController() : nullptr;
    return ax ? ax->textViewProxyElement() : nullptr;
}

id SVTableColumnTextView::accessibilityFocusedUIElement() const {
    if (isAccessibilityFocused())
        if (auto proxy = alternativeFocusedUIElement())
            return proxy;
    return SVMacBaseTextView::accessibilityFocusedUIElement();
}

void SVTableColumnTextView::accessibilityPostNotification(const std::string& name) {
    // Assistive technologies follow the edited cell through the table's text proxy; the column
    // view itself is no element of theirs.
    if (auto proxy = alternativeFocusedUIElement())
        NSAccessibilityPostNotification(proxy, name);
}
