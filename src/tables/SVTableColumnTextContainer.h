#pragma once
// The text container of one table column: as high as a double goes, as wide as the column; the
// first line of every row is moved to that row's Y (its position in the table layout manager), so
// that every column lines its rows up with the others. Later lines of a row follow its first.
#include "appkit/text/NSTextContainer.h"

class SVTableColumnTextContainer : public NSTextContainer {
public:
    explicit SVTableColumnTextContainer(NSSize size)
        : NSTextContainer(NSMakeSize(size.width, NSTextContainerUnboundedLength)) {}
    [[nodiscard]] static std::shared_ptr<SVTableColumnTextContainer> make(NSSize size) {
        return std::make_shared<SVTableColumnTextContainer>(size);
    }

    NSRect lineFragmentRectForProposedRect(NSRect proposedRect, NSUInteger characterIndex,
                                           NSWritingDirection baseWritingDirection,
                                           NSRect* remainingRect) const override;
    // The height stays the largest finite double whatever is asked.
    void setSize(NSSize size) override;
};
