#pragma once
// The markup editor's side of attachments: which attachments can be marked up, what the editor
// is given to edit, and how its result goes back into the attachment. The edited result is the
// attachment's file with the marks drawn in; attachments that keep their markup apart from their
// media (those of locked notes) take the result as markup model data, stored as their file too.
#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSURL.h"
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class NSItemProvider;
class SVAttachment;
class SVMedia;

class SVMarkupUtilities {
public:
    // Images and PDFs with a media file that this client supports.
    static bool canMarkup(const SVAttachment& attachment);
    // Whether the edit is written into the media file itself (not for locked notes).
    static bool shouldEmbedMarkupDataInMedia(const SVAttachment& attachment);
    // The bytes the editor edits: the media file's (nullopt without one). Run on the
    // attachment's context queue.
    static std::optional<NSData> dataToEditForAttachment(const SVAttachment& attachment,
                                                         bool includeMarkupModelData);
    // The markup model in an edited file's bytes (an error for empty data).
    [[nodiscard]] static std::expected<NSData, NSError> markupModelDataFromData(const NSData& data);
    [[nodiscard]] static std::expected<NSData, NSError> markupModelDataFromDataAtURL(const NSURL& url);
    // Stores the model into the attachment (its media file); run on the attachment's context queue.
    [[nodiscard]] static std::expected<void, NSError> applyMarkupModelData(const NSData& data,
                                                                           SVAttachment& attachment);
    // Loads the item's data and writes it into the media file; the completion gets nullptr or the
    // error, on a background queue.
    static void
    writeDataFromItemProvider(const std::shared_ptr<SVMedia>& media,
                              const std::shared_ptr<NSItemProvider>& itemProvider, bool checkForMarkupData,
                              std::function<void(std::shared_ptr<NSError> error)> completionBlock);
};
