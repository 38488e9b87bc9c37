#pragma once
// A note of the older store: a title, dates and an HTML body, with its attachments.
#include "coredata/NSManagedObject.h"
#include "velloe_html/SVLegacyObjects.h"
#include "velloe_shared/SVSearchIndexableNote.h"
#include "velloe_shared/SVWidget.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSManagedObjectContext;

// The body of a note, kept apart from the note so that lists load without it.
class NFNoteBody final : public NSManagedObject {
public:
    std::string htmlString() const;
    void setHtmlString(const std::string& html);
    std::shared_ptr<NFNote> owner() const;
};

class NFNote final : public NSManagedObject,
                     public SVLegacyNote,
                     public SVSearchIndexableNote,
                     public SVWidgetHidingObject {
public:
    static std::shared_ptr<NFNote> noteWithIdentifier(const std::string& identifier,
                                                      NSManagedObjectContext& context);
    // A new empty note in the folder, dated now.
    static std::shared_ptr<NFNote> newNoteInFolder(const std::shared_ptr<NFFolder>& folder);

    std::string identifier() const override;
    void setIdentifier(const std::string& identifier);
    // The title as stored; when none was stored, the first line of the body's text.
    std::string title() const override;
    void setTitle(const std::string& title);
    std::optional<NSDate> creationDate() const;
    void setCreationDate(std::optional<NSDate> date);
    std::optional<NSDate> modificationDate() const;
    void setModificationDate(std::optional<NSDate> date);

    std::shared_ptr<NFFolder> folder() const override;
    void setFolder(const std::shared_ptr<NFFolder>& folder);
    std::shared_ptr<NFAccount> account() const;

    // The body (made with the note).
    std::shared_ptr<NFNoteBody> body() const;
    // Shorthands for body()->htmlString(); setting it also dates the note modified.
    std::string htmlString() const;
    void setHtmlString(const std::string& html);
    // The body as plain text: block elements become lines, scripts and styles are dropped.
    std::string plainText() const;

    std::vector<std::shared_ptr<NFAttachment>> attachments() const;

    // A line about the note's contents for lists: the first line of text after the title, else
    // the number of attachments, else "No additional text".
    std::string contentInfoText() const;
    // Title and body as plain text.
    std::string searchableString() override;

    // SVSearchIndexableNote
    std::string noteIdentifier() const override { return identifier(); }
    std::optional<NSDate> noteCreationDate() const override { return creationDate(); }
    std::optional<NSDate> noteModificationDate() const override { return modificationDate(); }
    // Notes of the older store are never locked.
    bool isPasswordProtected() const { return false; }

    // Deleted, without a folder, or in a hidden folder.
    bool sv_isHiddenFromWidgets() const override;

    std::string description() const override;

protected:
    void awakeFromInsert() override;
};

// Plain text of an HTML fragment or document (block elements end lines, white space collapsed,
// character references decoded). Used for titles, snippets and search text.
std::string NFPlainTextFromHTML(const std::string& html);
