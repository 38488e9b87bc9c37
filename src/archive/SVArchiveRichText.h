#pragma once
// The note text model's formatted text and the archive's rich-text record, both ways.
#include "archive/SVArchiveRecords.h"
#include "archive/SVArchiveSettings.h"
#include "foundation/NSAttributedString.h"
#include "velloe_shared/TTTextEdit.h"
#include <functional>
#include <map>
#include <memory>
#include <string>

class NSManagedObjectContext;
class SVInlineAttachment;
class TTMergeableAttributedString;

// The record of a text: runs of equal kept attributes over UTF-16 ranges, in text order. The
// author and edit time of each run only when `exportsAttributions`; otherwise runs that differ
// only in them are one run. Never fails: values the record cannot hold are left out.
// Inline attachments (hashtags, mentions) are looked up in `context`; without one, or when one is
// not found, its character stays without attachment data.
SVArchiveAttributedString
SVArchiveAttributedStringFromText(const TTMergeableAttributedString& text,
                                  const SVArchiveExporterConfiguration& configuration,
                                  NSManagedObjectContext* context = nullptr);
SVArchiveAttributedString
SVArchiveAttributedStringFromAttributedString(const NSAttributedString& text,
                                              NSManagedObjectContext* context = nullptr);

// An attachment the imported text refers to: the identifier and type it has in the store.
struct SVArchiveAttachmentReference {
    std::string identifier;
    std::string typeUTI;
};

// Finds or makes the inline attachment of an archived one (the note of the text is its
// container) and sets its values; nullptr leaves a plain character.
using SVArchiveInlineAttachmentContainer =
    std::function<std::shared_ptr<SVInlineAttachment>(const SVArchiveAttributedString::InlineAttachment&)>;

// The text of a record in the text model's attributes. Runs are applied in order (a later run
// wins key by key where runs overlap); a run reaching outside the text is applied to the part
// inside it. An attachment identifier not in `attachments` leaves a plain character, as does an
// inline attachment without a container.
NSAttributedString
SVArchiveAttributedStringToText(const SVArchiveAttributedString& record,
                                const std::map<std::string, SVArchiveAttachmentReference>& attachments,
                                const SVArchiveImporterConfiguration& configuration,
                                const SVArchiveInlineAttachmentContainer& inlineAttachments = {});

// Who wrote which characters of a converted text, as edit records, taken off the text: the text
// model keeps authors as records beside the characters, not as attributes on them. Runs without
// a device or a time give no record.
std::vector<TTTextEdit> SVArchiveTakeAuthorEdits(NSMutableAttributedString& text);
