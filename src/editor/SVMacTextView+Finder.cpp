// The editor text view's text finder.
#include "appkit/NSTextFinder.h"
#include "editor/SVMTextViewFinderClient.h"
#include "editor/SVMacTextView.h"

std::shared_ptr<NSTextFinder> SVMacTextView::textFinder() {
    if (!_textFinder) {
        _textFinder = NSTextFinder::make();
        _textFinder->setIncrementalSearchingEnabled(true);
        _textFinder->setIncrementalSearchingShouldDimContentView(true);
        if (auto superview = this->superview())
            _textFinder->setFindBarContainer(superview->superview());
        _textFinderClient = std::make_shared<SVMTextViewFinderClient>(editorController(), self());
        _textFinderClient->setTextFinder(_textFinder);
        _textFinder->setClient(_textFinderClient.get());
    }
    return _textFinder;
}
