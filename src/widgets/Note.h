#pragma once
// The value the widgets draw for one note: texts, flags, one URL and images, made from a store
// note while its context is in use and free of the store afterwards (copy and keep it freely).
#include "foundation/NSURL.h"
#include "swiftui/Image.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NFNote;
class NSManagedObjectContext;
class SVCloudSyncingObject;
class SVIntentNote;
class SVNote;
class SVNoteContext;

// Thumbnail and avatar sizes the values are made for (points).
inline constexpr double kSVWidgetThumbnailDimension = 32;
inline constexpr double kSVWidgetAvatarDimension = 20;
inline constexpr size_t kSVWidgetMaximumAvatarCount = 3;

struct Note {
    std::string id;
    std::string title;
    std::string contentInfo;
    std::string dateString;
    std::string dateAccessibilityString;
    bool isShared = false;
    std::optional<std::string> shareAccessibilityString;
    std::optional<NSURL> url;
    std::optional<Image> ziravazImage;
    std::vector<Image> participantImages;

    Note() = default;
    // From a note of the modern store, on its context's queue. Avatars of the other share
    // participants only when asked for; the note's attachments go back to faults afterwards.
    Note(SVNote& note, bool includingParticipantImages);
    // From a note of the older store, on its context's queue.
    explicit Note(NFNote& htmlNote);

    // The note a configured intent note names, looked up in the store its URL belongs to (a
    // predicate fetch in the modern store, the object ID through the coordinator in the older
    // one); nullopt when it cannot be found, is hidden from widgets or is no note (each logged).
    static std::optional<Note> note(const std::shared_ptr<SVIntentNote>& intentNote,
                                    const std::shared_ptr<SVNoteContext>& modernNoteContext,
                                    const std::shared_ptr<NSManagedObjectContext>& htmlNoteContext);

    // "<title>, Note[, <share text>], <spoken date>".
    std::string accessibilityLabel() const;
    // The label of a note row of the folder widget: "<title>, Note, <spoken date>".
    std::string rowAccessibilityLabel() const;

    bool operator==(const Note& other) const;
};

// The avatars of the other participants of the object's share (at most three, in the share's
// order); empty when it is not shared. On the object's context.
std::vector<Image> SVWidgetParticipantImages(const SVCloudSyncingObject& object);
