// The table kind of note attachments, registered from here (the library is linked whole): a
// table's attachment character gets the table text attachment, which is sized by the table's
// rule and shown by the table's own attachment view, driven by the table's controller; a copied
// table pastes as the text of its cells.
#include "attachments/SVAttachmentKind.h"
#include "attachments/SVAttachmentViewControllerInitializing.h"
#include "tables/SVMacTableAttachmentViewController.h"
#include "tables/SVTableAttachmentSize.h"
#include "tables/SVTableAttachmentView.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNotePasteboardData.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableTextAttachment.h"
#include "velloe_tables/SVTableVersionedDocument.h"

namespace {

// The name the table's view controller class is registered under.
const std::string kTableViewControllerClassName = "SVMacTableAttachmentViewController";

SVAttachmentKind<SVTableTextAttachment> SVTableAttachmentKind() {
    SVAttachmentKind<SVTableTextAttachment> kind;
    kind.name = "tables.SVTableTextAttachment";
    kind.viewClassName = "SVMacTableAttachmentView";
    kind.viewClass = SVAttachmentViewClass::of<SVMacTableAttachmentView>(kind.viewClassName);
    kind.viewControllerClassName = kTableViewControllerClassName;
    kind.viewControllerClass =
        SVAttachmentViewControllerClassOf<SVMacTableAttachmentViewController>(kTableViewControllerClassName);
    kind.sizeForTextContainer = [](SVTableTextAttachment& textAttachment,
                                   const std::shared_ptr<NSTextContainer>& container) {
        return SVTableAttachmentSizeForTextContainer(textAttachment, container);
    };
    // Laid out in a line: the line fragment goes to the controller with the size request, so a
    // table measured before its view is placed tiles the part of it the note shows.
    kind.boundsForTextContainer = [](SVTableTextAttachment& textAttachment,
                                     const std::shared_ptr<NSTextContainer>& container,
                                     NSRect proposedLineFragment, NSPoint, NSUInteger) {
        const NSSize size =
            SVTableAttachmentSizeForTextContainer(textAttachment, container, proposedLineFragment);
        const SVAttachmentBoundsMargins margins = textAttachment.attachmentBoundsMargins();
        return NSMakeRect(0, 0, size.width + margins.leading + margins.trailing,
                          size.height + margins.top + margins.bottom);
    };
    return kind;
}

// A copied table pastes as plain text: its cells in reading order, tabs between the cells of a
// row, line feeds between rows. A record without readable table data has no text; a table past
// the cell limit is refused before any of its cells is read, as a stored one is.
std::expected<std::optional<NSAttributedString>, NSError> tableText(const SVPersistedAttachment& record) {
    if (!record.mergeableData || record.mergeableData->bytes.empty())
        return std::nullopt;
    auto document = SVTableVersionedDocument::fromDataWithinCellLimit(*record.mergeableData, {}, {});
    if (!document && document.error().code() == SVTableDocumentErrorTooManyCells)
        return std::unexpected(document.error());
    if (!document)
        return std::nullopt;
    return SVTable::makeWithDocument(std::move(*document))->joinedAttributedString();
}

struct TableTextRegistration {
    TableTextRegistration() {
        SVTextAttachment::registerTextAttachmentKind(kSVUTITable, [] {
            // The table's scroll view reaches below the table by the scroller outset (its
            // horizontal scroller lies there): the line keeps that strip under the table, so the
            // text after it starts below everything the table draws and takes its own clicks.
            auto textAttachment = SVTableTextAttachment::make();
            SVAttachmentBoundsMargins margins = textAttachment->attachmentBoundsMargins();
            margins.bottom += SVMacTableAttachmentViewController::preferredScrollerOutset();
            textAttachment->setAttachmentBoundsMargins(margins);
            return textAttachment;
        });
        SVRegisterTableTextReader(tableText);
    }
};

const TableTextRegistration tableTextRegistration;
const SVAttachmentKindRegistration tableKindRegistration{SVTableAttachmentKind()};

} // namespace
