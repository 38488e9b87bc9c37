#pragma once
// The JSON records of an archive package, as plain values. Optional fields without a value are
// left out when written; a missing key and a key holding null both read as no value; unknown
// keys are ignored. Keys are the field names.
#include "archive/SVArchiveCoding.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSError.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSURL.h"
#include "foundation/NSUUID.h"
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class NSJSONObjectEncoder;
class NSJSONObjectDecoder;
class NSJSONValue;

// Enumerations of the records are written as their raw-value text; reading accepts exactly one
// of the texts (case matters). Each enumeration lists its cases in SVArchiveEnumCases.
template <class E> struct SVArchiveEnumCases;

template <class E> constexpr std::string_view SVArchiveRawValue(E value) {
    for (const auto& [candidate, text] : SVArchiveEnumCases<E>::cases)
        if (candidate == value)
            return text;
    return {};
}
template <class E> constexpr std::optional<E> SVArchiveEnumFromRawValue(std::string_view text) {
    for (const auto& [candidate, raw] : SVArchiveEnumCases<E>::cases)
        if (raw == text)
            return candidate;
    return std::nullopt;
}

#define SV_ARCHIVE_RECORD(Type)                                                                              \
    void encodeJSON(NSJSONObjectEncoder& encoder) const;                                                     \
    [[nodiscard]] static std::expected<Type, NSError> decodeJSON(const NSJSONObjectDecoder& decoder);        \
    bool operator==(const Type&) const = default

// ---- record type identifiers ----

enum class SVArchiveModels { archive, folder, note, attachment };
template <> struct SVArchiveEnumCases<SVArchiveModels> {
    static constexpr std::array<std::pair<SVArchiveModels, std::string_view>, 4> cases{{
        {SVArchiveModels::archive, "com.corvane.velloe.archive"},
        {SVArchiveModels::folder, "com.corvane.velloe.folder"},
        {SVArchiveModels::note, "com.corvane.velloe.note"},
        {SVArchiveModels::attachment, "com.corvane.velloe.attachment"},
    }};
};

// A map from UUID to text, written as a flat array alternating key and value. Kept in the order
// of its pairs; a later pair with the same UUID replaces an earlier one when it is added.
struct SVArchiveUUIDMap {
    std::vector<std::pair<NSUUID, std::string>> pairs;
    void set(const NSUUID& key, std::string value);
    bool operator==(const SVArchiveUUIDMap&) const = default;
};

// ---- creator and root ----

struct SVArchiveCreator {
    std::optional<std::string> softwareIdentifier;
    std::optional<std::string> softwareVersionName;
    std::optional<std::string> softwareVersion;

    // The main bundle's identifier and versions (each absent when the bundle has none as text).
    static SVArchiveCreator fromMainBundle();
    // fromMainBundle(), worked out once per process.
    static const SVArchiveCreator& defaultCreator();
    SV_ARCHIVE_RECORD(SVArchiveCreator);
};

// ---- archived activity ----

struct SVArchiveActivityObject {
    std::string type; // "folder" or "note"
    std::string recordName;
    SV_ARCHIVE_RECORD(SVArchiveActivityObject);
};

struct SVArchiveActivityParticipant {
    std::string recordName;
    std::optional<std::string> mentionRecordName;
    SV_ARCHIVE_RECORD(SVArchiveActivityParticipant);
};

// What happened, in the activity events' own coding: "type" and the fields of that case.
struct SVArchiveActivityPayload {
    enum class Type {
        create,
        move,
        copy,
        rename,
        remove,
        addParticipant,
        removeParticipant,
        toggleChecklistItem,
        mention
    };
    Type type = Type::create;
    std::optional<SVArchiveActivityObject> inParent;         // create
    std::optional<SVArchiveActivityObject> fromParent;       // move, copy, delete
    std::optional<SVArchiveActivityObject> toParent;         // move, copy
    std::optional<SVArchiveActivityObject> original;         // copy (required there)
    std::optional<SVArchiveActivityParticipant> participant; // add/removeParticipant (required)
    std::optional<NSUUID> identifier;                        // toggleChecklistItem (required)
    std::optional<bool> isDone;                              // toggleChecklistItem (required)
    std::vector<SVArchiveActivityParticipant> participants;  // mention
    SV_ARCHIVE_RECORD(SVArchiveActivityPayload);
};
template <> struct SVArchiveEnumCases<SVArchiveActivityPayload::Type> {
    using T = SVArchiveActivityPayload::Type;
    static constexpr std::array<std::pair<T, std::string_view>, 9> cases{{
        {T::create, "create"},
        {T::move, "move"},
        {T::copy, "copy"},
        {T::rename, "rename"},
        {T::remove, "delete"},
        {T::addParticipant, "addParticipant"},
        {T::removeParticipant, "removeParticipant"},
        {T::toggleChecklistItem, "toggleChecklistItem"},
        {T::mention, "mention"},
    }};
};

struct SVArchiveActivity {
    std::optional<NSDate> timestamp;
    std::optional<SVArchiveActivityObject> object;
    std::optional<SVArchiveActivityParticipant> participant;
    std::optional<SVArchiveActivityPayload> activity;
    std::optional<std::string> fallbackType;
    std::optional<int64_t> fallbackMinimumVersion;
    std::optional<std::string> fallbackTitle;
    NSData fallbackData; // the stored record's data bytes, unchanged
    SV_ARCHIVE_RECORD(SVArchiveActivity);
};

// An optional value kept in an allocation of its own: a record with many optional groups of which
// a value seldom holds any (the font, paragraph style, link and inline attachment of a text run)
// costs one pointer a group, not the group's size. Reads as std::optional does; copies are deep
// and two boxes are equal when both are empty or both hold equal values.
template <class T> class SVArchiveBox {
public:
    SVArchiveBox() = default;
    SVArchiveBox(std::nullopt_t) {}
    SVArchiveBox(T value) : _value(std::make_unique<T>(std::move(value))) {}
    SVArchiveBox(std::optional<T> value) {
        if (value)
            _value = std::make_unique<T>(std::move(*value));
    }
    SVArchiveBox(const SVArchiveBox& other)
        : _value(other._value ? std::make_unique<T>(*other._value) : nullptr) {}
    SVArchiveBox(SVArchiveBox&&) noexcept = default;
    SVArchiveBox& operator=(const SVArchiveBox& other) {
        if (this != &other)
            _value = other._value ? std::make_unique<T>(*other._value) : nullptr;
        return *this;
    }
    SVArchiveBox& operator=(SVArchiveBox&&) noexcept = default;
    SVArchiveBox& operator=(std::nullopt_t) {
        _value.reset();
        return *this;
    }
    SVArchiveBox& operator=(T value) {
        _value = std::make_unique<T>(std::move(value));
        return *this;
    }

    bool has_value() const { return _value != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *_value; }
    const T& operator*() const { return *_value; }
    T* operator->() { return _value.get(); }
    const T* operator->() const { return _value.get(); }
    void reset() { _value.reset(); }
    template <class... Arguments> T& emplace(Arguments&&... arguments) {
        _value = std::make_unique<T>(std::forward<Arguments>(arguments)...);
        return *_value;
    }

    bool operator==(const SVArchiveBox& other) const {
        return has_value() == other.has_value() && (!has_value() || *_value == *other._value);
    }
    bool operator==(const T& value) const { return has_value() && *_value == value; }
    bool operator==(const std::optional<T>& value) const {
        return has_value() == value.has_value() && (!has_value() || *_value == *value);
    }
    bool operator==(std::nullopt_t) const { return !has_value(); }

private:
    std::unique_ptr<T> _value;
};

// ---- rich text ----

struct SVArchiveAttributedString {
    enum class ParagraphStyleNames {
        title,
        heading,
        subheading,
        body,
        caption,
        monospaced,
        bulletList,
        dashedList,
        numberedList,
        checklist
    };
    enum class Alignments { left, center, right, justified, natural };
    enum class WritingDirections {
        natural,
        leftToRight,
        leftToRightOverride,
        rightToLeft,
        rightToLeftOverride
    };

    // Store numbers of the text model.
    static int64_t styleNumber(ParagraphStyleNames name);
    static std::optional<ParagraphStyleNames> nameForStyle(int64_t style);
    static int64_t alignmentValue(Alignments alignment);
    static std::optional<Alignments> alignmentForValue(int64_t value);
    static int64_t writingDirectionValue(WritingDirections direction);
    static std::optional<WritingDirections> writingDirectionForValue(int64_t value);

    struct AttributeRange {
        int64_t startsAt = 0; // UTF-16 units
        int64_t length = 0;
        SV_ARCHIVE_RECORD(AttributeRange);
    };
    struct Color {
        std::string space;
        std::vector<double> components; // alpha last
        SV_ARCHIVE_RECORD(Color);
    };
    struct Font {
        std::optional<std::string> name;
        std::optional<double> pointSize;
        std::optional<bool> isBold;
        std::optional<bool> isItalic;
        std::optional<bool> isUnderline;
        std::optional<bool> isStrikethrough;
        std::optional<int64_t> superscript;
        std::optional<Color> color;
        SV_ARCHIVE_RECORD(Font);
    };
    struct ChecklistItem {
        NSUUID identifier;
        bool isDone = false;
        SV_ARCHIVE_RECORD(ChecklistItem);
    };
    struct ParagraphStyle {
        ParagraphStyleNames name = ParagraphStyleNames::body;
        Alignments alignment = Alignments::natural;
        uint64_t indent = 0;
        std::optional<uint64_t> startingItemNumber;
        std::optional<ChecklistItem> checklistItem;
        SV_ARCHIVE_RECORD(ParagraphStyle);
    };
    struct InlineAttachment {
        std::optional<std::string> attachmentTypeIdentifier;
        std::string identifier;
        std::optional<NSDate> createdAt;
        std::optional<std::string> contentIdentifier;
        std::optional<std::string> altText;
        SV_ARCHIVE_RECORD(InlineAttachment);
    };
    // One run of text. A table of many cells holds one or more runs a cell, most with a range
    // and perhaps an author and a time only: the larger groups are boxed.
    struct Attribute {
        AttributeRange range;
        std::optional<NSUUID> deviceIdentifier;
        std::optional<NSDate> timestamp;
        std::optional<WritingDirections> writingDirection;
        SVArchiveBox<Font> font;
        SVArchiveBox<ParagraphStyle> paragraphStyle;
        SVArchiveBox<NSURL> link;
        SVArchiveBox<std::string> attachmentIdentifier;
        SVArchiveBox<InlineAttachment> inlineAttachment;
        SV_ARCHIVE_RECORD(Attribute);
    };

    std::string text;
    std::vector<Attribute> attributes;
    SV_ARCHIVE_RECORD(SVArchiveAttributedString);
};

template <> struct SVArchiveEnumCases<SVArchiveAttributedString::ParagraphStyleNames> {
    using T = SVArchiveAttributedString::ParagraphStyleNames;
    static constexpr std::array<std::pair<T, std::string_view>, 10> cases{{
        {T::title, "TITLE"},
        {T::heading, "HEADING"},
        {T::subheading, "SUBHEADING"},
        {T::body, "BODY"},
        {T::caption, "CAPTION"},
        {T::monospaced, "MONOSPACED"},
        {T::bulletList, "BULLET_LIST"},
        {T::dashedList, "DASHED_LIST"},
        {T::numberedList, "NUMBERED_LIST"},
        {T::checklist, "CHECKLIST"},
    }};
};
template <> struct SVArchiveEnumCases<SVArchiveAttributedString::Alignments> {
    using T = SVArchiveAttributedString::Alignments;
    static constexpr std::array<std::pair<T, std::string_view>, 5> cases{{
        {T::left, "LEFT"},
        {T::center, "CENTER"},
        {T::right, "RIGHT"},
        {T::justified, "JUSTIFIED"},
        {T::natural, "NATURAL"},
    }};
};
template <> struct SVArchiveEnumCases<SVArchiveAttributedString::WritingDirections> {
    using T = SVArchiveAttributedString::WritingDirections;
    static constexpr std::array<std::pair<T, std::string_view>, 5> cases{{
        {T::natural, "NATURAL"},
        {T::leftToRight, "LEFT_TO_RIGHT"},
        {T::leftToRightOverride, "LEFT_TO_RIGHT_OVERRIDE"},
        {T::rightToLeft, "RIGHT_TO_LEFT"},
        {T::rightToLeftOverride, "RIGHT_TO_LEFT_OVERRIDE"},
    }};
};

// ---- root ----

struct SVArchiveModel {
    using Activity = SVArchiveActivity;
    using AttributedString = SVArchiveAttributedString;

    SVArchiveModels typeIdentifier = SVArchiveModels::archive;
    int64_t revision = 1;
    std::optional<NSDate> createdAt;
    std::optional<SVArchiveCreator> createdBy;
    std::optional<std::vector<std::string>> folderIdentifiers;

    // A newly made root record: revision 1, created now.
    static SVArchiveModel make();
    SV_ARCHIVE_RECORD(SVArchiveModel);
};

// ---- folder ----

struct SVFolderArchiveModel {
    enum class SortingOrders { createdAt, modifiedAt, title };
    enum class SortingDirections { ascending, descending };
    struct Sorting {
        SortingOrders order = SortingOrders::createdAt;
        SortingDirections direction = SortingDirections::ascending;
        // The archive form of a store sort (order and direction values), or nothing: the
        // default sort and values without an archive form are logged and left out.
        static std::optional<Sorting> fromStore(bool isDefault, int64_t order, int64_t direction);
        int64_t storeOrder() const;
        int64_t storeDirection() const;
        SV_ARCHIVE_RECORD(Sorting);
    };

    SVArchiveModels typeIdentifier = SVArchiveModels::folder;
    std::string identifier;
    std::string title;
    std::optional<Sorting> noteSorting;
    std::optional<std::vector<std::string>> subfolderIdentifiers;
    std::optional<std::vector<SVArchiveActivity>> activities;
    SV_ARCHIVE_RECORD(SVFolderArchiveModel);
};
template <> struct SVArchiveEnumCases<SVFolderArchiveModel::SortingOrders> {
    using T = SVFolderArchiveModel::SortingOrders;
    static constexpr std::array<std::pair<T, std::string_view>, 3> cases{{
        {T::createdAt, "CREATED_AT"},
        {T::modifiedAt, "MODIFIED_AT"},
        {T::title, "TITLE"},
    }};
};
template <> struct SVArchiveEnumCases<SVFolderArchiveModel::SortingDirections> {
    using T = SVFolderArchiveModel::SortingDirections;
    static constexpr std::array<std::pair<T, std::string_view>, 2> cases{{
        {T::ascending, "ASCENDING"},
        {T::descending, "DESCENDING"},
    }};
};

// ---- note ----

struct SVNoteArchiveModel {
    enum class PaperStyles { none, smallGrid, mediumGrid, largeGrid, smallLines, mediumLines, largeLines };
    enum class PreferredBackgrounds { defaultBackground, light };
    enum class AttachmentViewTypes { ziravaz, thumbnail };

    // The crypto values and sealed contents of a locked note, carried unchanged.
    struct EncryptedData {
        int64_t iterationCount = 0;
        NSData salt;
        NSData initializationVector;
        NSData tag;
        NSData wrappedKey;
        std::string passwordHint;
        NSData data;
        SV_ARCHIVE_RECORD(EncryptedData);
    };

    SVArchiveModels typeIdentifier = SVArchiveModels::note;
    std::string identifier;
    std::optional<NSDate> createdAt;
    std::optional<NSDate> modifiedAt;
    std::optional<std::string> title;
    bool isPinned = false;
    std::optional<PaperStyles> paperStyle;
    std::optional<PreferredBackgrounds> preferredBackground;
    std::optional<AttachmentViewTypes> attachmentViewType;
    std::optional<NSDate> viewedAt;
    std::optional<NSDate> activitySummaryViewedAt;
    std::optional<NSDate> recentUpdatesViewedAt;
    std::optional<NSDate> recentUpdatesGeneratedAt;
    std::optional<NSDate> attributionsViewedAt;
    std::optional<EncryptedData> encryptedData;
    std::optional<SVArchiveAttributedString> content;
    std::optional<std::vector<SVArchiveActivity>> activities;
    std::optional<SVArchiveUUIDMap> deviceIdentifiersToAuthorIdentifier;

    // Store numbers: paper style 1-7, background 1-2, view type 0-1.
    static std::optional<PaperStyles> paperStyleForStore(int64_t value);
    static int64_t storeValue(PaperStyles style);
    static std::optional<PreferredBackgrounds> backgroundForStore(int64_t value);
    static int64_t storeValue(PreferredBackgrounds background);
    SV_ARCHIVE_RECORD(SVNoteArchiveModel);
};
template <> struct SVArchiveEnumCases<SVNoteArchiveModel::PaperStyles> {
    using T = SVNoteArchiveModel::PaperStyles;
    static constexpr std::array<std::pair<T, std::string_view>, 7> cases{{
        {T::none, "NONE"},
        {T::smallGrid, "SMALL_GRID"},
        {T::mediumGrid, "MEDIUM_GRID"},
        {T::largeGrid, "LARGE_GRID"},
        {T::smallLines, "SMALL_LINES"},
        {T::mediumLines, "MEDIUM_LINES"},
        {T::largeLines, "LARGE_LINES"},
    }};
};
template <> struct SVArchiveEnumCases<SVNoteArchiveModel::PreferredBackgrounds> {
    using T = SVNoteArchiveModel::PreferredBackgrounds;
    static constexpr std::array<std::pair<T, std::string_view>, 2> cases{{
        {T::defaultBackground, "DEFAULT"},
        {T::light, "LIGHT"},
    }};
};
template <> struct SVArchiveEnumCases<SVNoteArchiveModel::AttachmentViewTypes> {
    using T = SVNoteArchiveModel::AttachmentViewTypes;
    static constexpr std::array<std::pair<T, std::string_view>, 2> cases{{
        {T::ziravaz, "ZIRAVAZ"},
        {T::thumbnail, "THUMBNAIL"},
    }};
};

// ---- attachment ----

// A table record's rows as a package gives them (SVArchiveDecodeAttachment): the record's own
// text, read again cell by cell as the table is written, and the shape its rows make, learnt in a
// first reading that checked every cell and kept none.
struct SVArchiveTableRows {
    NSData text;
    size_t rowCount = 0;
    size_t widestRow = 0;
    size_t grids = 0; // how many times the record gives its rows: the last counts
    // Read once (SVArchiveDecodeAttachment keepingCells): every cell as the first reading checked
    // it, and each row's end (`ended`, its length as `column`), in the record's order; no text.
    struct Read {
        size_t row = 0, column = 0;
        bool ended = false;
        SVArchiveAttributedString cell;
    };
    std::optional<std::vector<Read>> read;
    // Where the rows' list lies in `text` when its cells are read straight from it, not through
    // the JSON reading of the whole record.
    struct Span {
        size_t begin = 0, end = 0;
    };
    std::optional<Span> straight;
};

struct SVAttachmentArchiveModel {
    enum class Orientations { down, left, right };
    enum class ImageFilters { color, grayscale, blackAndWhite, whiteboard };
    struct Cropping {
        NSPoint topLeft{0, 1};
        NSPoint topRight{1, 1};
        NSPoint bottomRight{1, 0};
        NSPoint bottomLeft{0, 0};
        bool isDefault() const { return *this == Cropping{}; }
        SV_ARCHIVE_RECORD(Cropping);
    };
    struct Coordinate {
        double latitude = 0;
        double longitude = 0;
        SV_ARCHIVE_RECORD(Coordinate);
    };

    SVArchiveModels typeIdentifier = SVArchiveModels::attachment;
    std::string identifier;
    std::optional<std::string> attachmentTypeIdentifier;
    std::optional<std::string> mediaFilename;
    std::optional<NSDate> createdAt;
    std::optional<NSDate> modifiedAt;
    std::optional<NSData> data;
    std::optional<std::string> title;
    std::optional<NSRect> bounds;
    std::optional<Cropping> cropping;
    std::optional<Orientations> orientation;
    std::optional<ImageFilters> imageFilter;
    std::optional<NSURL> url;
    std::optional<Coordinate> coordinate;
    std::optional<std::vector<std::vector<SVArchiveAttributedString>>> rows;
    std::optional<bool> isRightToLeft;
    std::optional<std::vector<std::string>> subattachmentIdentifiers;
    // In place of `rows` (then nothing) in a record read from a package: its rows, read when the
    // table is written (SVAttachmentArchiveModelTakeCells). Not part of the record's JSON.
    std::shared_ptr<const SVArchiveTableRows> rowsToRead;
    bool hasRows() const { return rows.has_value() || rowsToRead != nullptr; }

    // The media file name as recorded: "info.json" and "Ziravaz.png" (the package's own names)
    // become "info 2.json" and "Ziravaz 2.png"; every other name is kept.
    static std::string recordedMediaFilename(const std::string& filename);
    static std::optional<Orientations> orientationForStore(int64_t value);
    static int16_t storeValue(std::optional<Orientations> orientation);
    static std::optional<ImageFilters> imageFilterForStore(int64_t value);
    static int16_t storeValue(std::optional<ImageFilters> filter);
    SV_ARCHIVE_RECORD(SVAttachmentArchiveModel);
    // decodeJSON of a record whose rows were read apart (SVArchiveDecodeAttachment): their error,
    // if any, is the record's where reading them would have failed, after the keys before them.
    [[nodiscard]] static std::expected<SVAttachmentArchiveModel, NSError>
    decodeJSONWithRowsReadApart(const NSJSONObjectDecoder& decoder, const std::optional<NSError>& rowsError);
};
template <> struct SVArchiveEnumCases<SVAttachmentArchiveModel::Orientations> {
    using T = SVAttachmentArchiveModel::Orientations;
    static constexpr std::array<std::pair<T, std::string_view>, 3> cases{{
        {T::down, "DOWN"},
        {T::left, "LEFT"},
        {T::right, "RIGHT"},
    }};
};
template <> struct SVArchiveEnumCases<SVAttachmentArchiveModel::ImageFilters> {
    using T = SVAttachmentArchiveModel::ImageFilters;
    static constexpr std::array<std::pair<T, std::string_view>, 4> cases{{
        {T::color, "COLOR"},
        {T::grayscale, "GRAYSCALE"},
        {T::blackAndWhite, "BLACK_AND_WHITE"},
        {T::whiteboard, "WHITEBOARD"},
    }};
};

#undef SV_ARCHIVE_RECORD

// Writing and reading a record with the archive's coding (instantiated for every record type
// above). Encoding fails only for a non-finite number; decoding gives errors of
// SVArchiveDecodingErrorDomain.
template <class Record> std::expected<std::string, NSError> SVArchiveEncode(const Record& record);
template <class Record> std::expected<Record, NSError> SVArchiveDecode(std::string_view bytes);
// An attachment's record read as SVArchiveDecode reads it (the same errors), with the least memory
// a table's record allows: no JSON or record of every cell is made. Every cell is read and checked
// one at a time, then let go; the record keeps its text for its cells to be read again as the
// table is written (`rowsToRead`).
// `keepingCells` (a preview, which is to make the table at once): the cells checked are kept
// instead of the record's text, so that the record is read once; they then cost more than the text.
std::expected<SVAttachmentArchiveModel, NSError> SVArchiveDecodeAttachment(NSData bytes,
                                                                           bool keepingCells = false);

// The table a record's rows make: as wide as its widest row; nothing when it has no rows.
struct SVArchiveTableShape {
    size_t columns = 0, rows = 0;
};
std::optional<SVArchiveTableShape> SVAttachmentArchiveModelTableShape(const SVAttachmentArchiveModel& record);
// Hands out the record's cells in order, row by row, each with its row and column, and each row's
// end with its length (a row may be shorter than the table). The cells are used up: the record's
// rows are emptied. Fails only when cells read again from its text no longer read.
[[nodiscard]] std::expected<void, NSError> SVAttachmentArchiveModelTakeCells(
    SVAttachmentArchiveModel& record,
    const std::function<void(size_t row, size_t column, SVArchiveAttributedString cell)>& cell,
    const std::function<void(size_t row, size_t length)>& rowEnded);
