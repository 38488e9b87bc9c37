#pragma once
// The read-only text view in which the preview shows a note, and the base of the editor's and a
// table column's text views.
#include <memory>
#include "appkit/text/NSTextView.h"

class SVMacBaseTextView : public NSTextView {
public:
    using NSTextView::NSTextView;
    static std::shared_ptr<SVMacBaseTextView> make(NSRect frame = {}) {
        auto view = std::make_shared<SVMacBaseTextView>(frame);
        view->initWithTextContainer(nullptr);
        return view;
    }
};
