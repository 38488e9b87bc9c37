/*
 * Works out the size a table takes up in the note's line by one of two paths. A table with a
 * controller answers its own intrinsic size; one without is measured from its model, by a layout
 * manager made for that one measurement. Either result is narrowed to the available width and
 * stored on the attachment, and that stored size is what requests from other layout managers get
 * back.
 */
#include "tables/SVTableAttachmentSize.h"
#include "appkit/NSViewController.h"
#include "appkit/text/NSTextContainer.h"
#include "tables/SVTableAttachmentViewControlling.h"
#include "tables/SVTableColumnLayoutManager.h"
#include "tables/SVTableLayoutManager.h"
#include "velloe_support/SVDynamicCast.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableAttachmentProvider.h"
#include "velloe_tables/SVTableColumnTextStorage.h"
#include "velloe_tables/SVTableTextAttachment.h"
#include "ziravaz/SVLayoutManager.h"
#include <algorithm>
#include <typeinfo>

namespace {
// Lets a layout manager be built where there is no view to ask for the available width: the number
// is fixed for the whole measurement.
class FixedWidth : public SVAvailableTableWidthProviding {
public:
    explicit FixedWidth(CGFloat width) : _width(width) {}
    CGFloat availableWidth() const override { return _width; }

private:
    CGFloat _width;
};
} // namespace

NSSize SVTableIntrinsicSizeForAvailableWidth(const std::shared_ptr<SVTable>& table, CGFloat availableWidth) {
    if (!table)
        return NSSize{};
    auto width = std::make_shared<FixedWidth>(availableWidth);
    auto layout = SVTableLayoutManager::make(table, width);
    NSSize size{};
    std::vector<std::shared_ptr<SVTableColumnLayoutManager>> columns;
    // The column layout managers are gathered while the widths are summed, so the row loop below
    // needs no lookup for each cell.
    for (const auto& columnID : table->columnIdentifiers()) {
        size.width += layout->columnWidthManager()->widthOfColumn(columnID);
        columns.push_back(layout->columnLayoutManagerForColumn(columnID));
    }
    const double empty = layout->emptyCellHeight();
    // Every row is measured here: a table only shown, whose columns hold the rows tiled, brings
    // in every cell with text first, as a table being edited holds them.
    if (table->document().isShownOnly())
        for (const auto& column : columns)
            if (auto storage = column->columnTextStorage())
                storage->rebuildFromTable(true);
    for (const auto& rowID : table->rowIdentifiers()) {
        // Starts at the empty-cell height, so a row is never lower than that: with 20 for an empty
        // cell and cells of 14 and 35, the row adds 35; with cells of 14 and 16 it adds 20.
        double height = empty;
        for (const auto& column : columns)
            height = std::max(height, column->heightOfCellAtRowID(rowID));
        size.height += height;
    }
    return size;
}

NSSize SVTableAttachmentSizeForTextContainer(SVTableTextAttachment& attachment,
                                             const std::shared_ptr<NSTextContainer>& container,
                                             NSRect proposedLineFragment) {
    auto layoutManager = container ? container->layoutManager() : nullptr;
    // A subclass (a table column's layout manager) does not count.
    if (!layoutManager || typeid(*layoutManager) != typeid(SVLayoutManager))
        return attachment.lastAttachmentSize();
    auto noteLayoutManager = std::static_pointer_cast<SVLayoutManager>(layoutManager);
    const CGFloat available = attachment.availableWidthForTextContainer(container);
    // Stored before the controller is asked, so whatever reads the width from the attachment
    // during the measurement gets the one of this request.
    attachment.setLastAvailableWidth(available);
    auto self = std::static_pointer_cast<SVTableTextAttachment>(attachment.shared_from_this());
    auto controller = SVCheckedDynamicCast<SVTableAttachmentViewControlling>(
        noteLayoutManager->viewControllerForTextAttachment(self));
    NSSize intrinsic{};
    if (controller) {
        if (!CGRectIsNull(proposedLineFragment))
            controller->setProposedLineFragmentRect(proposedLineFragment);
        intrinsic = controller->intrinsicSize();
    } else if (auto provider =
                   SVTableAttachmentProvider::sharedProviderForAttachment(attachment.attachment())) {
        intrinsic = SVTableIntrinsicSizeForAvailableWidth(provider->table(), available);
    }
    // The width is capped, the height is not: a table 900 wide and 400 high with 600 available
    // gives 600 by 400. With neither controller nor provider the intrinsic size is zero, and zero
    // is stored as the last size.
    const NSSize size = NSMakeSize(std::min(available, intrinsic.width), intrinsic.height);
    attachment.setLastAttachmentSize(size);
    return size;
}
