#pragma once
// The text container of the note editor's text view: every point counts as inside it.
#include "appkit/text/NSTextContainer.h"
#include <memory>

class SVMacTextContainer : public NSTextContainer {
public:
    using NSTextContainer::NSTextContainer;
    static std::shared_ptr<SVMacTextContainer>
    make(NSSize size = NSMakeSize(NSTextContainerUnboundedLength, NSTextContainerUnboundedLength)) {
        return std::make_shared<SVMacTextContainer>(size);
    }
    bool containsPoint(NSPoint point) const override;
};
