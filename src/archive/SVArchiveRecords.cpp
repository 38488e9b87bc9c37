// Field-by-field coding of the archive's records, in the order of their fields.
#include "archive/SVArchiveCodingDetail.h"
#include "velloe_support/SVLog.h"

using AS = SVArchiveAttributedString;

// ---- creator and root ----

void SVArchiveCreator::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encodeIfPresent("softwareIdentifier", softwareIdentifier);
    e.encodeIfPresent("softwareVersionName", softwareVersionName);
    e.encodeIfPresent("softwareVersion", softwareVersion);
}
// The decoders share this shape: fields are read one after another with no check in between, and
// finish() hands over either the filled value or the failure the reader has recorded. A partly
// filled value therefore never reaches the caller.
std::expected<SVArchiveCreator, NSError> SVArchiveCreator::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    SVArchiveCreator c;
    r.optional("softwareIdentifier", c.softwareIdentifier);
    r.optional("softwareVersionName", c.softwareVersionName);
    r.optional("softwareVersion", c.softwareVersion);
    return r.finish(std::move(c));
}

// Sets nothing but the creation time. The creator and the folder identifiers stay at their
// defaults until the caller fills them in.
SVArchiveModel SVArchiveModel::make() {
    SVArchiveModel model;
    model.createdAt = NSDate::now();
    return model;
}
void SVArchiveModel::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("typeIdentifier", typeIdentifier);
    e.encode("revision", revision);
    e.encodeIfPresent("createdAt", createdAt);
    e.encodeIfPresent("createdBy", createdBy);
    e.encodeIfPresent("folderIdentifiers", folderIdentifiers);
}
std::expected<SVArchiveModel, NSError> SVArchiveModel::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    SVArchiveModel m;
    r.required("typeIdentifier", m.typeIdentifier);
    // The revision must be there but is not judged here: a caller that supports only some
    // revisions has to compare the number itself.
    r.required("revision", m.revision);
    r.optional("createdAt", m.createdAt);
    r.optional("createdBy", m.createdBy);
    r.optional("folderIdentifiers", m.folderIdentifiers);
    return r.finish(std::move(m));
}

// ---- activity ----

void SVArchiveActivityObject::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("type", type);
    e.encode("recordName", recordName);
}
std::expected<SVArchiveActivityObject, NSError>
SVArchiveActivityObject::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    SVArchiveActivityObject o;
    r.required("type", o.type);
    r.required("recordName", o.recordName);
    // The type is compared as text, letter case included, so "folder" and "note" pass while
    // "Folder" makes the decoding fail.
    if (o.type != "folder" && o.type != "note")
        r.fail(
            SVArchiveDecodingError(SVArchiveDecodingErrorKind::dataCorrupted, "type", "unknown object type"));
    return r.finish(std::move(o));
}

void SVArchiveActivityParticipant::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("recordName", recordName);
    e.encodeIfPresent("mentionRecordName", mentionRecordName);
}
std::expected<SVArchiveActivityParticipant, NSError>
SVArchiveActivityParticipant::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    SVArchiveActivityParticipant p;
    r.required("recordName", p.recordName);
    r.optional("mentionRecordName", p.mentionRecordName);
    return r.finish(std::move(p));
}

void SVArchiveActivityPayload::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("type", type);
    // Parents are written also when absent, as null, in the activity events' coding.
    auto parent = [&](std::string_view key, const std::optional<SVArchiveActivityObject>& value) {
        if (value)
            e.encode(key, *value);
        else
            e.encodeNull(key);
    };
    // The type decides which fields are written, and a field that does not belong to it is
    // dropped: a rename with fromParent set still writes the type alone. A new type needs a case
    // both here and in decodeJSON, or its fields are lost on the way.
    switch (type) {
    case Type::create:
        parent("inParent", inParent);
        break;
    case Type::move:
        parent("fromParent", fromParent);
        parent("toParent", toParent);
        break;
    case Type::copy:
        // Unlike the parents, a missing original is not written as null. Since decodeJSON requires
        // the key, a copy must have its original set before it is encoded.
        if (original)
            e.encode("original", *original);
        parent("fromParent", fromParent);
        parent("toParent", toParent);
        break;
    case Type::remove:
        parent("fromParent", fromParent);
        break;
    case Type::addParticipant:
    case Type::removeParticipant:
        e.encodeIfPresent("participant", participant);
        break;
    case Type::toggleChecklistItem:
        e.encodeIfPresent("identifier", identifier);
        e.encodeIfPresent("isDone", isDone);
        break;
    case Type::mention:
        e.encode("participants", participants);
        break;
    case Type::rename:
        break;
    }
}
std::expected<SVArchiveActivityPayload, NSError>
SVArchiveActivityPayload::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    SVArchiveActivityPayload p;
    // This has to be read first, because it selects the fields that follow. If it cannot be read,
    // the switch runs on the default type, which does no harm as finish() still returns the
    // failure.
    r.required("type", p.type);
    switch (p.type) {
    case Type::create:
        // Parents are read as optional in each case, to match the null that encodeJSON writes for
        // an absent one.
        r.optional("inParent", p.inParent);
        break;
    case Type::move:
        r.optional("fromParent", p.fromParent);
        r.optional("toParent", p.toParent);
        break;
    case Type::copy: {
        // Read into a plain local and then wrapped, so that the key counts as required although
        // the model's field may be empty. After a failed read a default object is stored, but
        // finish() does not return it.
        SVArchiveActivityObject original;
        r.required("original", original);
        p.original = original;
        r.optional("fromParent", p.fromParent);
        r.optional("toParent", p.toParent);
        break;
    }
    case Type::remove:
        r.optional("fromParent", p.fromParent);
        break;
    case Type::addParticipant:
    case Type::removeParticipant: {
        SVArchiveActivityParticipant participant;
        r.required("participant", participant);
        p.participant = participant;
        break;
    }
    case Type::toggleChecklistItem: {
        // Both values go through locals for the same reason as the copy's original: a toggle needs
        // to name the item and its new state, while the fields stay empty for other types.
        NSUUID identifier;
        bool isDone = false;
        r.required("identifier", identifier);
        r.required("isDone", isDone);
        p.identifier = identifier;
        p.isDone = isDone;
        break;
    }
    case Type::mention:
        r.required("participants", p.participants);
        break;
    case Type::rename:
        break;
    }
    return r.finish(std::move(p));
}

void SVArchiveActivity::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encodeIfPresent("timestamp", timestamp);
    e.encodeIfPresent("object", object);
    e.encodeIfPresent("participant", participant);
    e.encodeIfPresent("activity", activity);
    e.encodeIfPresent("fallbackType", fallbackType);
    e.encodeIfPresent("fallbackMinimumVersion", fallbackMinimumVersion);
    e.encodeIfPresent("fallbackTitle", fallbackTitle);
    // This is the one key written for every activity, and decodeJSON requires it. The other fields
    // may all be absent, so an activity can consist of its fallback data alone.
    e.encode("fallbackData", fallbackData);
}
std::expected<SVArchiveActivity, NSError> SVArchiveActivity::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    SVArchiveActivity a;
    r.optional("timestamp", a.timestamp);
    r.optional("object", a.object);
    r.optional("participant", a.participant);
    r.optional("activity", a.activity);
    r.optional("fallbackType", a.fallbackType);
    r.optional("fallbackMinimumVersion", a.fallbackMinimumVersion);
    r.optional("fallbackTitle", a.fallbackTitle);
    r.required("fallbackData", a.fallbackData);
    return r.finish(std::move(a));
}

// ---- rich text ----

int64_t AS::styleNumber(ParagraphStyleNames name) {
    // The numbers do not follow the order of the cases: caption is 5, monospaced is 4, and the
    // lists start at 100. They must stay distinct, because nameForStyle searches this mapping
    // backwards and would return the first match for a shared number.
    switch (name) {
    case ParagraphStyleNames::title:
        return 0;
    case ParagraphStyleNames::heading:
        return 1;
    case ParagraphStyleNames::subheading:
        return 2;
    case ParagraphStyleNames::body:
        return 3;
    case ParagraphStyleNames::caption:
        return 5;
    case ParagraphStyleNames::monospaced:
        return 4;
    case ParagraphStyleNames::bulletList:
        return 100;
    case ParagraphStyleNames::dashedList:
        return 101;
    case ParagraphStyleNames::numberedList:
        return 102;
    case ParagraphStyleNames::checklist:
        return 103;
    }
    // Reached only with a value outside the enumerators, which is then treated as body.
    return 3;
}
std::optional<AS::ParagraphStyleNames> AS::nameForStyle(int64_t style) {
    // Inverts styleNumber by trying each listed case, so there is no second table to keep in step.
    // For example 101 gives dashedList, while 6 matches no case and gives nothing. A style missing
    // from SVArchiveEnumCases would have a number but could not be found again.
    for (const auto& [name, text] : SVArchiveEnumCases<ParagraphStyleNames>::cases)
        if (styleNumber(name) == style)
            return name;
    return std::nullopt;
}
int64_t AS::alignmentValue(Alignments alignment) {
    // Right is 1 and center is 2, so the values cannot be taken from the order of the cases;
    // swapping them would exchange right and centered paragraphs.
    switch (alignment) {
    case Alignments::left:
        return 0;
    case Alignments::center:
        return 2;
    case Alignments::right:
        return 1;
    case Alignments::justified:
        return 3;
    case Alignments::natural:
        return 4;
    }
    return 4;
}
std::optional<AS::Alignments> AS::alignmentForValue(int64_t value) {
    // The same backward search as in nameForStyle: 1 gives right, and 5 gives nothing, so the
    // caller has to decide on a fallback.
    for (const auto& [alignment, text] : SVArchiveEnumCases<Alignments>::cases)
        if (alignmentValue(alignment) == value)
            return alignment;
    return std::nullopt;
}
int64_t AS::writingDirectionValue(WritingDirections direction) {
    // An override is its plain direction plus 2: left to right goes from 0 to 2, right to left
    // from 1 to 3. Natural lies outside that scheme at -1.
    switch (direction) {
    case WritingDirections::natural:
        return -1;
    case WritingDirections::leftToRight:
        return 0;
    case WritingDirections::leftToRightOverride:
        return 2;
    case WritingDirections::rightToLeft:
        return 1;
    case WritingDirections::rightToLeftOverride:
        return 3;
    }
    return -1;
}
std::optional<AS::WritingDirections> AS::writingDirectionForValue(int64_t value) {
    // Here -1 is a real value that gives natural and does not mean "none"; a value such as 4 gives
    // an empty result.
    for (const auto& [direction, text] : SVArchiveEnumCases<WritingDirections>::cases)
        if (writingDirectionValue(direction) == value)
            return direction;
    return std::nullopt;
}

void AS::AttributeRange::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("startsAt", startsAt);
    e.encode("length", length);
}
std::expected<AS::AttributeRange, NSError> AS::AttributeRange::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    AttributeRange range;
    // The two numbers are taken as they come. Nothing here compares them with the length of the
    // text, so code that applies a range cannot count on its fitting.
    r.required("startsAt", range.startsAt);
    r.required("length", range.length);
    return r.finish(std::move(range));
}

void AS::Color::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("space", space);
    e.encode("components", components);
}
std::expected<AS::Color, NSError> AS::Color::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    Color c;
    // The number of components is not matched against the color space here; code that builds a
    // color from them has to check it.
    r.required("space", c.space);
    r.required("components", c.components);
    return r.finish(std::move(c));
}

void AS::Font::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encodeIfPresent("name", name);
    e.encodeIfPresent("pointSize", pointSize);
    e.encodeIfPresent("isBold", isBold);
    e.encodeIfPresent("isItalic", isItalic);
    e.encodeIfPresent("isUnderline", isUnderline);
    e.encodeIfPresent("isStrikethrough", isStrikethrough);
    e.encodeIfPresent("superscript", superscript);
    e.encodeIfPresent("color", color);
}
std::expected<AS::Font, NSError> AS::Font::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    Font f;
    // No field of a font is required, so an empty object decodes to a font with nothing set. That
    // differs from an attribute without a font, whose box stays empty.
    r.optional("name", f.name);
    r.optional("pointSize", f.pointSize);
    r.optional("isBold", f.isBold);
    r.optional("isItalic", f.isItalic);
    r.optional("isUnderline", f.isUnderline);
    r.optional("isStrikethrough", f.isStrikethrough);
    r.optional("superscript", f.superscript);
    r.optional("color", f.color);
    return r.finish(std::move(f));
}

void AS::ChecklistItem::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("identifier", identifier);
    e.encode("isDone", isDone);
}
std::expected<AS::ChecklistItem, NSError> AS::ChecklistItem::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    ChecklistItem item;
    r.required("identifier", item.identifier);
    r.required("isDone", item.isDone);
    return r.finish(std::move(item));
}

void AS::ParagraphStyle::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("name", name);
    e.encode("alignment", alignment);
    e.encode("indent", indent);
    // Neither of these is tied to the style's name: a checklist item is written for whatever style
    // carries one, and decodeJSON accepts it the same way.
    e.encodeIfPresent("startingItemNumber", startingItemNumber);
    e.encodeIfPresent("checklistItem", checklistItem);
}
std::expected<AS::ParagraphStyle, NSError> AS::ParagraphStyle::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    ParagraphStyle s;
    r.required("name", s.name);
    r.required("alignment", s.alignment);
    r.required("indent", s.indent);
    r.optional("startingItemNumber", s.startingItemNumber);
    r.optional("checklistItem", s.checklistItem);
    return r.finish(std::move(s));
}

void AS::InlineAttachment::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encodeIfPresent("attachmentTypeIdentifier", attachmentTypeIdentifier);
    e.encode("identifier", identifier);
    e.encodeIfPresent("createdAt", createdAt);
    e.encodeIfPresent("contentIdentifier", contentIdentifier);
    e.encodeIfPresent("altText", altText);
}
std::expected<AS::InlineAttachment, NSError> AS::InlineAttachment::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    InlineAttachment a;
    r.optional("attachmentTypeIdentifier", a.attachmentTypeIdentifier);
    // The identifier is the only field an inline attachment must have; even its type may be
    // missing, and code using it has to allow for that.
    r.required("identifier", a.identifier);
    r.optional("createdAt", a.createdAt);
    r.optional("contentIdentifier", a.contentIdentifier);
    r.optional("altText", a.altText);
    return r.finish(std::move(a));
}

namespace {
// Does for boxed fields what encodeIfPresent does for the others: an empty box leaves its key out.
// It serves encoding only, as the reader's optional() is given the boxes directly in
// Attribute::decodeJSON.
template <class T>
void encodeBoxIfPresent(NSJSONObjectEncoder& e, std::string_view key, const SVArchiveBox<T>& box) {
    if (box)
        e.encode(key, *box);
}
} // namespace

void AS::Attribute::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("range", range);
    e.encodeIfPresent("deviceIdentifier", deviceIdentifier);
    e.encodeIfPresent("timestamp", timestamp);
    encodeBoxIfPresent(e, "font", font);
    encodeBoxIfPresent(e, "paragraphStyle", paragraphStyle);
    encodeBoxIfPresent(e, "link", link);
    e.encodeIfPresent("writingDirection", writingDirection);
    encodeBoxIfPresent(e, "attachmentIdentifier", attachmentIdentifier);
    encodeBoxIfPresent(e, "inlineAttachment", inlineAttachment);
}
std::expected<AS::Attribute, NSError> AS::Attribute::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    Attribute a;
    // Only the range is required. An attribute with nothing else decodes too and simply covers its
    // stretch of text without formatting it.
    r.required("range", a.range);
    r.optional("deviceIdentifier", a.deviceIdentifier);
    r.optional("timestamp", a.timestamp);
    r.optional("font", a.font);
    r.optional("paragraphStyle", a.paragraphStyle);
    r.optional("link", a.link);
    r.optional("writingDirection", a.writingDirection);
    r.optional("attachmentIdentifier", a.attachmentIdentifier);
    r.optional("inlineAttachment", a.inlineAttachment);
    return r.finish(std::move(a));
}

void AS::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("text", text);
    e.encode("attributes", attributes);
}
std::expected<AS, NSError> AS::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    AS s;
    r.required("text", s.text);
    // Required even for plain text: a record without the attributes key fails, so text with no
    // formatting still has to write it, as encodeJSON does.
    r.required("attributes", s.attributes);
    return r.finish(std::move(s));
}

// ---- folder ----

std::optional<SVFolderArchiveModel::Sorting>
SVFolderArchiveModel::Sorting::fromStore(bool isDefault, int64_t order, int64_t direction) {
    // The default flag wins over the other two arguments, which are then not looked at. The empty
    // result leaves noteSorting unset in the folder's record. Otherwise both numbers must be
    // known: (false, 3, 1) gives title, descending.
    if (isDefault)
        return std::nullopt;
    Sorting sorting;
    switch (order) {
    case 1:
        sorting.order = SortingOrders::modifiedAt;
        break;
    case 2:
        sorting.order = SortingOrders::createdAt;
        break;
    case 3:
        sorting.order = SortingOrders::title;
        break;
    case 0:
        // Order 0 stands for the default, which the flag should already have caught. It is logged
        // as an error, milder than the fault for an unknown number, and also gives no sorting.
        SVLog::archiving().error("Cannot serialize default note sort order — returning nil");
        return std::nullopt;
    default:
        SVLog::archiving().fault("Unknown note sort order — returning nil");
        return std::nullopt;
    }
    // Looked at only once the order is known, so a pair with both numbers unknown logs just the
    // order.
    switch (direction) {
    case 0:
        sorting.direction = SortingDirections::ascending;
        break;
    case 1:
        sorting.direction = SortingDirections::descending;
        break;
    default:
        SVLog::archiving().fault("Unknown note sort direction — returning nil");
        return std::nullopt;
    }
    return sorting;
}
int64_t SVFolderArchiveModel::Sorting::storeOrder() const {
    // The reverse of the switch in fromStore, and the two must change together: modifiedAt is 1
    // and createdAt is 2. The 0 after the switch is reached only by a value outside the
    // enumerators.
    switch (order) {
    case SortingOrders::createdAt:
        return 2;
    case SortingOrders::modifiedAt:
        return 1;
    case SortingOrders::title:
        return 3;
    }
    return 0;
}
int64_t SVFolderArchiveModel::Sorting::storeDirection() const {
    // Matches fromStore, where 0 is ascending and 1 descending.
    return direction == SortingDirections::descending ? 1 : 0;
}
void SVFolderArchiveModel::Sorting::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("order", order);
    e.encode("direction", direction);
}
std::expected<SVFolderArchiveModel::Sorting, NSError>
SVFolderArchiveModel::Sorting::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    Sorting s;
    // A folder may have no sorting at all, but one that is present needs both its order and its
    // direction.
    r.required("order", s.order);
    r.required("direction", s.direction);
    return r.finish(std::move(s));
}

void SVFolderArchiveModel::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("typeIdentifier", typeIdentifier);
    e.encode("identifier", identifier);
    e.encode("title", title);
    e.encodeIfPresent("noteSorting", noteSorting);
    e.encodeIfPresent("subfolderIdentifiers", subfolderIdentifiers);
    e.encodeIfPresent("activities", activities);
}
std::expected<SVFolderArchiveModel, NSError> SVFolderArchiveModel::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    SVFolderArchiveModel m;
    r.required("typeIdentifier", m.typeIdentifier);
    r.required("identifier", m.identifier);
    // A folder's title is required, whereas a note's is optional.
    r.required("title", m.title);
    r.optional("noteSorting", m.noteSorting);
    r.optional("subfolderIdentifiers", m.subfolderIdentifiers);
    r.optional("activities", m.activities);
    return r.finish(std::move(m));
}

// ---- note ----

std::optional<SVNoteArchiveModel::PaperStyles> SVNoteArchiveModel::paperStyleForStore(int64_t value) {
    // Store values count from 1 and the case table from 0: 1 gives cases[0] and 7 gives cases[6].
    // The range check must come first, since 0 would become -1 and turn into a huge index in the
    // cast. A new style needs the upper limit raised as well.
    if (value < 1 || value > 7)
        return std::nullopt;
    return SVArchiveEnumCases<PaperStyles>::cases[static_cast<size_t>(value - 1)].first;
}
int64_t SVNoteArchiveModel::storeValue(PaperStyles style) {
    // Reverses paperStyleForStore only while the enumerators count up from 0 in the order of the
    // case table. A style inserted in the middle would shift the stored values of those after it,
    // so new ones belong at the end.
    return static_cast<int64_t>(style) + 1;
}
std::optional<SVNoteArchiveModel::PreferredBackgrounds>
SVNoteArchiveModel::backgroundForStore(int64_t value) {
    // Other values, 0 included, mean that no background was chosen, and nothing is logged for
    // them.
    if (value == 1)
        return PreferredBackgrounds::defaultBackground;
    if (value == 2)
        return PreferredBackgrounds::light;
    return std::nullopt;
}
int64_t SVNoteArchiveModel::storeValue(PreferredBackgrounds background) {
    return background == PreferredBackgrounds::light ? 2 : 1;
}

void SVNoteArchiveModel::EncryptedData::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("iterationCount", iterationCount);
    e.encode("salt", salt);
    e.encode("initializationVector", initializationVector);
    e.encode("tag", tag);
    e.encode("wrappedKey", wrappedKey);
    e.encode("passwordHint", passwordHint);
    e.encode("data", data);
}
std::expected<SVNoteArchiveModel::EncryptedData, NSError>
SVNoteArchiveModel::EncryptedData::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    EncryptedData x;
    // All seven keys are required, the password hint among them, so a record without a hint still
    // has to carry that key. The values are only carried over; nothing is decrypted or verified at
    // this point.
    r.required("iterationCount", x.iterationCount);
    r.required("salt", x.salt);
    r.required("initializationVector", x.initializationVector);
    r.required("tag", x.tag);
    r.required("wrappedKey", x.wrappedKey);
    r.required("passwordHint", x.passwordHint);
    r.required("data", x.data);
    return r.finish(std::move(x));
}

void SVNoteArchiveModel::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("typeIdentifier", typeIdentifier);
    e.encode("identifier", identifier);
    e.encodeIfPresent("createdAt", createdAt);
    e.encodeIfPresent("modifiedAt", modifiedAt);
    e.encodeIfPresent("title", title);
    e.encode("isPinned", isPinned);
    e.encodeIfPresent("paperStyle", paperStyle);
    e.encodeIfPresent("preferredBackground", preferredBackground);
    e.encodeIfPresent("attachmentViewType", attachmentViewType);
    e.encodeIfPresent("viewedAt", viewedAt);
    e.encodeIfPresent("activitySummaryViewedAt", activitySummaryViewedAt);
    e.encodeIfPresent("recentUpdatesViewedAt", recentUpdatesViewedAt);
    e.encodeIfPresent("recentUpdatesGeneratedAt", recentUpdatesGeneratedAt);
    e.encodeIfPresent("attributionsViewedAt", attributionsViewedAt);
    // Encrypted data and plain content are written independently, both of them if both are set.
    // Code that fills the model for a locked note must therefore leave the content empty itself.
    e.encodeIfPresent("encryptedData", encryptedData);
    e.encodeIfPresent("content", content);
    e.encodeIfPresent("activities", activities);
    e.encodeIfPresent("deviceIdentifiersToAuthorIdentifier", deviceIdentifiersToAuthorIdentifier);
}
std::expected<SVNoteArchiveModel, NSError> SVNoteArchiveModel::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    SVNoteArchiveModel m;
    r.required("typeIdentifier", m.typeIdentifier);
    r.required("identifier", m.identifier);
    r.optional("createdAt", m.createdAt);
    r.optional("modifiedAt", m.modifiedAt);
    r.optional("title", m.title);
    // A missing isPinned fails the whole note and is not read as false.
    r.required("isPinned", m.isPinned);
    r.optional("paperStyle", m.paperStyle);
    r.optional("preferredBackground", m.preferredBackground);
    r.optional("attachmentViewType", m.attachmentViewType);
    r.optional("viewedAt", m.viewedAt);
    r.optional("activitySummaryViewedAt", m.activitySummaryViewedAt);
    r.optional("recentUpdatesViewedAt", m.recentUpdatesViewedAt);
    r.optional("recentUpdatesGeneratedAt", m.recentUpdatesGeneratedAt);
    r.optional("attributionsViewedAt", m.attributionsViewedAt);
    r.optional("encryptedData", m.encryptedData);
    r.optional("content", m.content);
    r.optional("activities", m.activities);
    r.optional("deviceIdentifiersToAuthorIdentifier", m.deviceIdentifiersToAuthorIdentifier);
    return r.finish(std::move(m));
}

// ---- attachment ----

std::string SVAttachmentArchiveModel::recordedMediaFilename(const std::string& filename) {
    // Just these two names are changed, compared with letter case included; other names pass
    // through as they are.
    if (filename != "info.json" && filename != "Ziravaz.png")
        return filename;
    // The number goes in before the extension: "info.json" becomes "info 2.json" and "Ziravaz.png"
    // becomes "Ziravaz 2.png". Both names contain a dot, which this relies on: without one, rfind
    // gives npos, and "data" would come out as "data 2.data".
    auto dot = filename.rfind('.');
    return filename.substr(0, dot) + " 2." + filename.substr(dot + 1);
}
std::optional<SVAttachmentArchiveModel::Orientations>
SVAttachmentArchiveModel::orientationForStore(int64_t value) {
    // 0 is how the store says that no orientation is set, so it is sorted out before the range
    // check and not logged.
    if (value == 0)
        return std::nullopt;
    if (value < 0 || value > 3) {
        SVLog::archiving().fault("Unknown drawing orientation — returning nil");
        return std::nullopt;
    }
    // Only 1 to 3 get this far, so the index runs from 0 to 2; 3 gives cases[2].
    return SVArchiveEnumCases<Orientations>::cases[static_cast<size_t>(value - 1)].first;
}
int16_t SVAttachmentArchiveModel::storeValue(std::optional<Orientations> orientation) {
    // No orientation becomes 0 and the first enumerator 1, the reverse of orientationForStore.
    // This holds as long as the enumerators start at 0 and keep the order of the case table.
    return orientation ? static_cast<int16_t>(static_cast<int>(*orientation) + 1) : 0;
}
std::optional<SVAttachmentArchiveModel::ImageFilters>
SVAttachmentArchiveModel::imageFilterForStore(int64_t value) {
    // Unlike an unknown orientation, an unknown filter is not logged: 0 and 5 both just give no
    // filter.
    if (value < 1 || value > 4)
        return std::nullopt;
    return SVArchiveEnumCases<ImageFilters>::cases[static_cast<size_t>(value - 1)].first;
}
int16_t SVAttachmentArchiveModel::storeValue(std::optional<ImageFilters> filter) {
    // The same shift by one as for the orientation, with 0 kept for no filter.
    return filter ? static_cast<int16_t>(static_cast<int>(*filter) + 1) : 0;
}

void SVAttachmentArchiveModel::Cropping::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("topLeft", topLeft);
    e.encode("topRight", topRight);
    e.encode("bottomRight", bottomRight);
    e.encode("bottomLeft", bottomLeft);
}
std::expected<SVAttachmentArchiveModel::Cropping, NSError>
SVAttachmentArchiveModel::Cropping::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    Cropping c;
    // Each corner is required, so a cropping with three corners fails and none is filled in.
    r.required("topLeft", c.topLeft);
    r.required("topRight", c.topRight);
    r.required("bottomRight", c.bottomRight);
    r.required("bottomLeft", c.bottomLeft);
    return r.finish(std::move(c));
}
void SVAttachmentArchiveModel::Coordinate::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("latitude", latitude);
    e.encode("longitude", longitude);
}
std::expected<SVAttachmentArchiveModel::Coordinate, NSError>
SVAttachmentArchiveModel::Coordinate::decodeJSON(const NSJSONObjectDecoder& d) {
    SVArchiveFieldReader r(d);
    Coordinate c;
    // Both are required, but their ranges are not checked here: a latitude of 200 would not be
    // turned away by this code.
    r.required("latitude", c.latitude);
    r.required("longitude", c.longitude);
    return r.finish(std::move(c));
}

void SVAttachmentArchiveModel::encodeJSON(NSJSONObjectEncoder& e) const {
    e.encode("typeIdentifier", typeIdentifier);
    e.encode("identifier", identifier);
    e.encodeIfPresent("attachmentTypeIdentifier", attachmentTypeIdentifier);
    // Written exactly as the model holds it. The renaming in recordedMediaFilename is not applied
    // at this point, so the model must already have the final name.
    e.encodeIfPresent("mediaFilename", mediaFilename);
    e.encodeIfPresent("createdAt", createdAt);
    e.encodeIfPresent("modifiedAt", modifiedAt);
    e.encodeIfPresent("data", data);
    e.encodeIfPresent("title", title);
    e.encodeIfPresent("bounds", bounds);
    e.encodeIfPresent("cropping", cropping);
    e.encodeIfPresent("orientation", orientation);
    e.encodeIfPresent("imageFilter", imageFilter);
    e.encodeIfPresent("url", url);
    e.encodeIfPresent("coordinate", coordinate);
    e.encodeIfPresent("rows", rows);
    e.encodeIfPresent("isRightToLeft", isRightToLeft);
    e.encodeIfPresent("subattachmentIdentifiers", subattachmentIdentifiers);
}
std::expected<SVAttachmentArchiveModel, NSError>
SVAttachmentArchiveModel::decodeJSON(const NSJSONObjectDecoder& d) {
    // The ordinary case: the rows are read from the record along with the rest, so there is no
    // separate error to hand in.
    return decodeJSONWithRowsReadApart(d, std::nullopt);
}
std::expected<SVAttachmentArchiveModel, NSError>
SVAttachmentArchiveModel::decodeJSONWithRowsReadApart(const NSJSONObjectDecoder& d,
                                                      const std::optional<NSError>& rowsError) {
    // For a caller that has read the rows by itself: their error is passed in and reported as if
    // it had come up during this decoding.
    SVArchiveFieldReader r(d);
    SVAttachmentArchiveModel m;
    r.required("typeIdentifier", m.typeIdentifier);
    r.required("identifier", m.identifier);
    r.optional("attachmentTypeIdentifier", m.attachmentTypeIdentifier);
    r.optional("mediaFilename", m.mediaFilename);
    r.optional("createdAt", m.createdAt);
    r.optional("modifiedAt", m.modifiedAt);
    r.optional("data", m.data);
    r.optional("title", m.title);
    r.optional("bounds", m.bounds);
    r.optional("cropping", m.cropping);
    r.optional("orientation", m.orientation);
    r.optional("imageFilter", m.imageFilter);
    r.optional("url", m.url);
    r.optional("coordinate", m.coordinate);
    // The rows' error is entered at the place where the rows would be read, which keeps the order
    // of failures the same as in an ordinary decoding. If the identifier is missing and the rows
    // are broken too, the check of failed() lets the identifier's error stand.
    if (rowsError && !r.failed())
        r.fail(*rowsError);
    r.optional("rows", m.rows);
    r.optional("isRightToLeft", m.isRightToLeft);
    r.optional("subattachmentIdentifiers", m.subattachmentIdentifiers);
    return r.finish(std::move(m));
}
