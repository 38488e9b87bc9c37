// The table controller's side of its accessibility tree: the accessibility controller made on
// first need, the spoken summary of cell ranges, and what assistive technologies are told when
// the selection changes.
#include "appkit/NSAccessibility.h"
#include "appkit/NSWindow.h"
#include "foundation/NSBundle.h"
#include "foundation/NSStringFormat.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "tables/SVTableAccessibilityController.h"
#include "tables/SVTableAccessibilityElement.h"
#include "tables/SVTableColumnRowButton.h"
#include "velloe_ui/SVAccessibility.h"

void SVTableAttachmentViewController::initializeTableAccessibilityControllerIfNecessary() {
    if (!_tableAXController)
        _tableAXController = SVTableAccessibilityController::make(selfController());
}

id SVTableAttachmentViewController::tableAccessibilityElement() {
    initializeTableAccessibilityControllerIfNecessary();
    return _tableAXController ? _tableAXController->tableElement() : nullptr;
}

void SVTableAttachmentViewController::announceCellRangeSelectionChangeForAccessibilityIfNecessary() {
    auto selection = tableSelection();
    if (!selection || (_previousAXTableSelection && *selection == *_previousAXTableSelection))
        return;
    initializeTableAccessibilityControllerIfNecessary();
    if (_tableAXController)
        _tableAXController->speakCellRangeSelection(*selection);
    _previousAXTableSelection = selection->copy();
}

void SVTableAttachmentViewController::postAccessibilitySelectedCellsChanged() {
    // Nobody asked for the tree yet: there is no element to speak of.
    if (_tableAXController)
        NSAccessibilityPostNotification(_tableAXController->tableElement(),
                                        NSAccessibilitySelectedCellsChangedNotification);
}

void SVTableAttachmentViewController::announceHandleSelectionForAccessibility(bool isColumn) {
    auto handle = isColumn ? columnButton() : rowButton();
    if (!handle || handle->columnOrRowIdentifiers().empty())
        return;
    initializeTableAccessibilityControllerIfNecessary();
    if (!_tableAXController)
        return;
    const NSUUID& first = handle->columnOrRowIdentifiers().front();
    // A column or row gone from the table (removed by a merge) is selected no more.
    if (auto shown = table(); !shown || (isColumn ? shown->columnIndexForIdentifier(first)
                                                  : shown->rowIndexForIdentifier(first)) == NSNotFound)
        return;
    const std::string title =
        isColumn ? _tableAXController->titleForColumnID(first) : _tableAXController->titleForRowID(first);
    auto view = viewIfLoaded();
    SVAccessibilityPostAnnouncementNotification(view ? view->window() : nullptr,
                                                NSStringWithFormat(NSLocalizedString("%@ selected"), title));
}

void SVMacTableAttachmentViewController::selectCurrentColumnForAccessibility() {
    columnButtonPressed(columnButton());
}

void SVMacTableAttachmentViewController::selectCurrentRowForAccessibility() {
    rowButtonPressed(rowButton());
}
