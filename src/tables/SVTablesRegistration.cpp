#include "tables/SVTablesRegistration.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNotePasteboardData.h"
#include "velloe_tables/SVTable.h"
#include "velloe_tables/SVTableTextAttachment.h"
#include "velloe_tables/SVTableVersionedDocument.h"
#include <mutex>

namespace {
// A copied table pastes as plain text: its cells in reading order, tabs between the cells of a
// row, line feeds between rows. A record without table data has no text.
std::optional<NSAttributedString> tableText(const SVPersistedAttachment& record) {
    if (!record.mergeableData || record.mergeableData->bytes.empty()) return std::nullopt;
    auto document = SVTableVersionedDocument::fromData(*record.mergeableData);
    if (!document) return std::nullopt;
    return SVTable::makeWithDocument(std::move(*document))->joinedAttributedString();
}
} // namespace

void tablesRegisterClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        SVRegisterTableTextReader(tableText);
        SVTextAttachment::registerTextAttachmentKind(kSVUTITable, [] { return SVTableTextAttachment::make(); });
    });
}
