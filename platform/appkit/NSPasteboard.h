#pragma once
// Pasteboards: the general one and named ones, each holding items whose types are kept in the
// order they were declared or written. Values are data, strings (UTF-8 data) or property lists
// (NSAny). The change count grows with every clearContents / declareTypes.
#include "appkit/Forward.h"
#include "foundation/NSAny.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSData.h"
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using NSPasteboardType = std::string;
using NSPasteboardName = std::string;

extern const NSPasteboardType NSPasteboardTypeString;
extern const NSPasteboardType NSPasteboardTypeURL;
extern const NSPasteboardType NSPasteboardTypeFileURL;
extern const NSPasteboardType NSPasteboardTypeHTML;
extern const NSPasteboardType NSPasteboardTypeRTF;
extern const NSPasteboardType NSPasteboardTypePNG;
extern const NSPasteboardType NSPasteboardTypeTIFF;
extern const NSPasteboardType NSPasteboardTypeTabularText;
// A web page with its resources (NSWebArchiveData in appkit/NSAttributedStringExport.h).
extern const NSPasteboardType NSPasteboardTypeWebArchive;
// Rich text with its attachments, and the character and paragraph formatting that copyFont: and
// copyRuler: put on the font and ruler pasteboards. The bytes under each are this stand-in's own
// rich text archive (NSRichTextArchiveData below), not another system's file format.
extern const NSPasteboardType NSPasteboardTypeRTFD;
extern const NSPasteboardType NSPasteboardTypeFont;
extern const NSPasteboardType NSPasteboardTypeRuler;
// The older type names, still used by drags and by code that reads them.
extern const NSPasteboardType NSStringPboardType;
extern const NSPasteboardType NSFilenamesPboardType;
extern const NSPasteboardType NSFilesPromisePboardType;
extern const NSPasteboardType NSURLPboardType;

extern const NSPasteboardName NSPasteboardNameGeneral;
extern const NSPasteboardName NSPasteboardNameDrag;
extern const NSPasteboardName NSPasteboardNameFind;
extern const NSPasteboardName NSPasteboardNameFont;
extern const NSPasteboardName NSPasteboardNameRuler;

// An object that can put itself on a pasteboard.
class NSPasteboardWriting {
public:
    virtual ~NSPasteboardWriting() = default;
    virtual std::vector<NSPasteboardType>
    writableTypesForPasteboard(const NSPasteboard& pasteboard) const = 0;
    // The value for a type: NSData, a string, or a property list.
    virtual NSAny pasteboardPropertyListForType(const NSPasteboardType& type) const = 0;
};

// Supplies promised data on first read (declareTypes with an owner, data never set).
class NSPasteboardOwner {
public:
    virtual ~NSPasteboardOwner() = default;
    virtual void pasteboardProvideDataForType(NSPasteboard& pasteboard, const NSPasteboardType& type) = 0;
    virtual void pasteboardChangedOwner(NSPasteboard& pasteboard) { (void)pasteboard; }
};

class NSPasteboardItem : public NSObject, public NSPasteboardWriting {
public:
    NSPasteboardItem() = default;
    [[nodiscard]] static std::shared_ptr<NSPasteboardItem> make() {
        return std::make_shared<NSPasteboardItem>();
    }

    // Types in the order they were added.
    std::vector<NSPasteboardType> types() const;
    bool setData(const NSData& data, const NSPasteboardType& type);
    bool setString(const std::string& string, const NSPasteboardType& type);
    bool setPropertyList(const NSAny& propertyList, const NSPasteboardType& type);
    // Data of a type: stored data, a string's UTF-8 bytes, or a property list as JSON text.
    std::optional<NSData> dataForType(const NSPasteboardType& type) const;
    std::optional<std::string> stringForType(const NSPasteboardType& type) const;
    // A property list of a type: as stored, a string, or stored data (as NSData).
    NSAny propertyListForType(const NSPasteboardType& type) const;
    // The first of `types` the item holds.
    std::optional<NSPasteboardType> availableTypeFromArray(const std::vector<NSPasteboardType>& types) const;

    std::vector<NSPasteboardType> writableTypesForPasteboard(const NSPasteboard&) const override {
        return types();
    }
    NSAny pasteboardPropertyListForType(const NSPasteboardType& type) const override {
        return propertyListForType(type);
    }

private:
    friend class NSPasteboard;
    struct Entry {
        NSPasteboardType type;
        NSAny value; // NSData, std::string, or another property list; nil while promised
        bool promised = false;
    };
    std::vector<Entry> _entries;
    Entry* find(const NSPasteboardType& type);
    const Entry* find(const NSPasteboardType& type) const;
    void put(const NSPasteboardType& type, NSAny value);
};

class NSPasteboard : public NSObject {
public:
    static std::shared_ptr<NSPasteboard> generalPasteboard();
    // The pasteboard of the name, made on first ask.
    static std::shared_ptr<NSPasteboard> pasteboardWithName(const NSPasteboardName& name);
    static std::shared_ptr<NSPasteboard> pasteboardWithUniqueName();
    // Forgets every named pasteboard and empties the general one (between tests).
    static void standin_resetAll();

    const NSPasteboardName& name() const { return _name; }
    NSInteger changeCount() const { return _changeCount; }

    // Empties the pasteboard; answers the new change count.
    NSInteger clearContents();
    // Empties it and declares the types of one item (data may be promised to the owner); answers
    // the new change count.
    NSInteger declareTypes(const std::vector<NSPasteboardType>& types,
                           std::weak_ptr<NSPasteboardOwner> owner = {});
    // Adds types to the first item; answers the change count.
    NSInteger addTypes(const std::vector<NSPasteboardType>& types,
                       std::weak_ptr<NSPasteboardOwner> owner = {});
    // Writes each object as one item (in order); NO when an object offers no type.
    [[nodiscard]] bool writeObjects(const std::vector<std::shared_ptr<NSPasteboardWriting>>& objects);

    // Setting a value writes to the first item. After declareTypes only declared types can be
    // set (NO otherwise); after clearContents any type can.
    bool setData(const NSData& data, const NSPasteboardType& type);
    bool setString(const std::string& string, const NSPasteboardType& type);
    bool setPropertyList(const NSAny& propertyList, const NSPasteboardType& type);

    // Reads from the first item that holds the type; a promised type asks the owner first.
    std::optional<NSData> dataForType(const NSPasteboardType& type);
    std::optional<std::string> stringForType(const NSPasteboardType& type);
    NSAny propertyListForType(const NSPasteboardType& type);

    // Types of all items, in order, without repeats.
    std::vector<NSPasteboardType> types() const;
    // The first type of `types` (in the order given) that the pasteboard holds.
    std::optional<NSPasteboardType> availableTypeFromArray(const std::vector<NSPasteboardType>& types) const;
    bool canReadItemWithDataConformingToTypes(const std::vector<NSPasteboardType>& types) const;
    const std::vector<std::shared_ptr<NSPasteboardItem>>& pasteboardItems() const { return _items; }

    explicit NSPasteboard(NSPasteboardName name) : _name(std::move(name)) {}

private:
    NSPasteboardName _name;
    NSInteger _changeCount = 0;
    std::vector<std::shared_ptr<NSPasteboardItem>> _items;
    bool _declared = false; // types came from declareTypes: only those can be set
    std::weak_ptr<NSPasteboardOwner> _owner;

    void takeOwnership(std::weak_ptr<NSPasteboardOwner> owner);
    NSPasteboardItem& firstItem();
    bool canSet(const NSPasteboardType& type) const;
    NSPasteboardItem* itemHolding(const NSPasteboardType& type);
};

// ---- The rich text archive ----
// A versioned byte form of an attributed string: the text (UTF-16) and, per run, the text
// system's own attributes (NSFont, NSParagraphStyle, NSColor, NSUnderline, NSLink, NSAttachment,
// ...; names an application adds for itself stay behind) whose values are plain values (numbers,
// strings, data, dates, arrays and dictionaries of them), fonts, colours, paragraph styles or
// attachments (contents, type and file name). Without `includeAttachments` the attachment
// characters and their attachments are left out (plain rich text).
NSData NSRichTextArchiveData(const NSAttributedString& text, bool includeAttachments);
// The attributed string again; nullopt for bytes that are not a well-formed archive of a
// version this code reads (never a partial text). Only what the writer writes is read: the text
// system's attribute names above, each once per run with a value of its kind.
std::optional<NSAttributedString> NSAttributedStringFromRichTextArchive(const NSData& data);
