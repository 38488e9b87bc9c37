#pragma once
// The value the folder widget draws for a folder or an account (an account stands for all its
// notes and shows under its all-items title), free of the store once made.
#include "foundation/NSURL.h"
#include "swiftui/Image.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSManagedObject;
class NSManagedObjectContext;
class SVAccount;
class SVFolder;
class SVIntentNotesFolder;
class SVNoteContext;

struct NotesFolder {
    std::string id;
    std::string title;
    int16_t type = 0; // the store's folder type; 0 for accounts and older-store objects
    bool isShared = false;
    std::optional<std::string> shareAccessibilityString;
    std::optional<NSURL> url;
    std::vector<Image> participantImages;

    // The empty value: a fresh UUID string as id and nothing else.
    NotesFolder();
    // On the object's context queue.
    explicit NotesFolder(SVFolder& folder);
    explicit NotesFolder(SVAccount& account);
    // Which title of an older-store object to show.
    enum class HTMLTitle { localizedTitle, allItemsFolderLocalizedTitle };
    NotesFolder(NSManagedObject& htmlObject, HTMLTitle title);

    // The folder or account a configured intent folder names (or the default folder); nullopt
    // when it cannot be found, is hidden from widgets or is of another kind (each logged).
    static std::optional<NotesFolder>
    notesFolder(const std::shared_ptr<SVIntentNotesFolder>& intentFolder,
                const std::shared_ptr<SVNoteContext>& modernNoteContext,
                const std::shared_ptr<NSManagedObjectContext>& htmlNoteContext);

    // "<title>, Notes folder[, <share text>]".
    std::string accessibilityLabel() const;

    bool operator==(const NotesFolder& other) const;
};
