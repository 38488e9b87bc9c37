#include "velloe_ui/share/SVAddAttachmentsManager.h"
#include "appkit/NSImage.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSString.h"
#include "imageio/CGImagePixelSize.h"
#include "imageio/CGMediaType.h"
#include "uniformtypes/UTType.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudConfiguration.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVLog.h"
#include "velloe_support/SVRWLock.h"
#include "velloe_ui/SVAttachmentMovieSize.h"
#include "velloe_ui/SVTextStyle.h"
#include "velloe_ui/share/SVImageAdditions.h"
#include <algorithm>
#include <optional>

namespace {

const SVLog& log() {
    return SVLog::ui();
}

NSAttributes defaultParagraphAttributes() {
    return NSAttributes{{TTAttributeNameParagraphStyle,
                         NSAny(TTParagraphStyle::paragraphStyleNamed(SVTextStyle::noteDefaultNamedStyle()))}};
}

// The file name media is stored under: the description's title (or "Attachment") with the
// extension of its type, unless the title already ends with it.
std::string mediaFilename(const SVAddAttachmentsManagerAttachmentInfo& info,
                          const std::string& typeIdentifier, const std::string& fallbackName) {
    std::string base = info.title().value_or("");
    if (base.empty() && info.mediaURL())
        base = info.mediaURL()->lastPathComponent();
    if (base.empty())
        base = fallbackName;
    std::optional<std::string> extension = info.mediaFilenameExtension();
    if (!extension) {
        if (auto type = UTType::typeWithIdentifier(typeIdentifier))
            extension = type->preferredFilenameExtension();
    }
    if (!extension || extension->empty())
        return base;
    std::string suffix = "." + *extension;
    auto lower = [](std::string text) {
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    if (base.size() > suffix.size() && lower(base).ends_with(lower(suffix)))
        return base;
    return base + suffix;
}

bool endsWith(const std::u16string& text, std::u16string_view suffix) {
    return text.size() >= suffix.size() &&
           std::u16string_view(text).substr(text.size() - suffix.size()) == suffix;
}

void removeTemporaryFile(const SVAddAttachmentsManagerAttachmentInfo& info) {
    if (!info.usesTemporaryFile() || !info.mediaURL() || !info.mediaURL()->isFileURL())
        return;
    if (auto removed = NSFileManager::defaultManager()->removeItemAtURL(*info.mediaURL()); !removed) {
        log().error("Cannot remove temporary file: %@", removed.error());
    }
}

void rememberSkipped(const SVAddAttachmentsManagerAttachmentInfo& info, uint64_t size,
                     SVAddAttachmentsManager::SaveResult& result) {
    if (auto shared = info.self<SVAddAttachmentsManagerAttachmentInfo>()) {
        auto held = std::const_pointer_cast<SVAddAttachmentsManagerAttachmentInfo>(shared);
        result.skippedForSize.push_back(held);
        result.notSaved.push_back(
            {held, NSFileTooLargeReason(size, SVAttachmentFileReadingOptions().maximumLength)});
    }
}

// Saves the note's context. The store's own context saves under the store's write lock, so the
// media written as pending files move into place only once the rows naming them are committed,
// and pending files a killed writer left are cleared in the same step.
std::expected<void, NSError> saveNoteContext(NSManagedObjectContext& context) {
    auto noteContext = SVNoteContext::sharedContext();
    if (noteContext && noteContext->managedObjectContext().get() == &context) {
        std::shared_ptr<NSError> error;
        if (!noteContext->save(error))
            return std::unexpected(error ? *error : *NSError::make(SVErrorDomain, SVErrorCodeMediaFile));
        return {};
    }
    return context.save();
}

} // namespace

bool SVAddAttachmentsManager::becomesAttachment(const SVAddAttachmentsManagerAttachmentInfo& info) {
    return info.attachment() || info.mediaURL() || (info.mediaData() && !info.mediaData()->empty()) ||
           info.image() || (info.metadata() && info.metadata()->contains(SVAttachmentMetadataMapItemDataKey));
}

NSUInteger
SVAddAttachmentsManager::attachmentCount(const SVAddAttachmentsManagerAttachmentInfos& attachments) {
    return static_cast<NSUInteger>(
        std::count_if(attachments.begin(), attachments.end(),
                      [](const auto& info) { return info && becomesAttachment(*info); }));
}

namespace {

// The lengths of the parts a save writes, in order (see the header).
std::vector<NSUInteger> plannedPartLengths(const SVAddAttachmentsManagerAttachmentInfos& attachments,
                                           const std::shared_ptr<NSAttributedString>& textBefore,
                                           const std::shared_ptr<NSAttributedString>& textAfter) {
    std::vector<NSUInteger> parts;
    if (textBefore && textBefore->length() > 0)
        parts.push_back(textBefore->length());
    for (const auto& info : attachments) {
        if (!info)
            continue;
        if (SVAddAttachmentsManager::becomesAttachment(*info))
            parts.push_back(1);
        else if (info->hasAttributedContentText())
            parts.push_back(info->attributedContentText()->length());
    }
    if (textAfter && textAfter->length() > 0)
        parts.push_back(textAfter->length());
    return parts;
}

// Where a save inserts into a text, and the line break it writes first when the text does not
// end its last paragraph there.
NSUInteger insertionLocation(const std::u16string& text) {
    NSUInteger location = text.size();
    if (endsWith(text, u"\n\n"))
        --location;
    return location;
}
bool needsLeadingBreak(const std::u16string& text, NSUInteger location) {
    return location > 0 && text[location - 1] != u'\n';
}

NSUInteger lengthOfParts(const std::vector<NSUInteger>& parts, const std::u16string& currentText) {
    if (parts.empty())
        return 0;
    NSUInteger length = parts.size() - 1; // the line breaks between the parts
    for (NSUInteger part : parts)
        length += part;
    if (needsLeadingBreak(currentText, insertionLocation(currentText)))
        ++length;
    return length;
}

NSError saveError(int64_t code, const std::string& reason) {
    return NSError(SVErrorDomain, code, NSDictionary{{SVErrorFailureReasonKey, NSAny(reason)}});
}

// A folder as the store has it now (another process may have deleted it or sent it to the
// trash since it was read here): nullptr when it is gone or takes no new notes.
std::shared_ptr<SVFolder> usableStoredFolder(const std::shared_ptr<SVFolder>& folder,
                                             NSManagedObjectContext& context,
                                             std::shared_ptr<NSError>& error) {
    if (folder->isInserted()) // made here and not saved yet: nothing to read back
        return folder->canMoveAddOrDeleteContents() && !folder->isTrashFolder() ? folder : nullptr;
    // The latest stored values, read once: a folder the store no longer holds is not found.
    context.refreshObject(folder, true);
    auto existing = context.existingObjectWithID(folder->objectID());
    auto stored = existing ? std::dynamic_pointer_cast<SVFolder>(*existing) : nullptr;
    const auto refused = stored ? stored->destinationRefusal() : SVDestinationRefusal::deleted;
    if (refused == SVDestinationRefusal::deleted) {
        error = std::make_shared<NSError>(saveError(NSFileNoSuchFileError, "The folder was deleted."));
        return nullptr;
    }
    if (refused) {
        error = std::make_shared<NSError>(saveError(SVErrorCodeNoteLocked, "The folder takes no new notes."));
        return nullptr;
    }
    return stored;
}

} // namespace

NSUInteger
SVAddAttachmentsManager::lengthOfInsertion(const SVAddAttachmentsManagerAttachmentInfos& attachments,
                                           const std::shared_ptr<NSAttributedString>& textBefore,
                                           const std::shared_ptr<NSAttributedString>& textAfter,
                                           const std::u16string& currentText) {
    return lengthOfParts(plannedPartLengths(attachments, textBefore, textAfter), currentText);
}

std::shared_ptr<SVNote>
SVAddAttachmentsManager::saveAttachmentsToNewNote(const SVAddAttachmentsManagerAttachmentInfos& attachments,
                                                  const std::shared_ptr<SVFolder>& folder,
                                                  const std::shared_ptr<NSAttributedString>& textBefore,
                                                  const std::shared_ptr<NSAttributedString>& textAfter) {
    auto fail = [&](NSError error) -> std::shared_ptr<SVNote> {
        log().error("Cannot add attachments to a new note: %@", error);
        SaveResult result;
        result.error = std::make_shared<NSError>(std::move(error));
        std::lock_guard lock(_mutex);
        _lastSaveResult = result;
        return nullptr;
    };
    if (!folder)
        return fail(saveError(NSFileNoSuchFileError, "There is no folder for the new note."));
    if (!folder->canMoveAddOrDeleteContents() || folder->isTrashFolder())
        return fail(saveError(SVErrorCodeNoteLocked, "The folder takes no new notes."));
    auto note = SVNote::newEmptyNoteInFolder(folder);
    if (!note)
        return fail(saveError(NSFileWriteUnknownError, "A new note cannot be made."));
    saveAttachments(attachments, note, textBefore, textAfter, false);
    return lastSaveResult().note;
}

void SVAddAttachmentsManager::saveAttachments(const SVAddAttachmentsManagerAttachmentInfos& attachments,
                                              const std::shared_ptr<SVNote>& note,
                                              const std::shared_ptr<NSAttributedString>& textBefore,
                                              const std::shared_ptr<NSAttributedString>& textAfter) {
    saveAttachments(attachments, note, textBefore, textAfter, true);
}

void SVAddAttachmentsManager::saveAttachments(const SVAddAttachmentsManagerAttachmentInfos& attachments,
                                              const std::shared_ptr<SVNote>& givenNote,
                                              const std::shared_ptr<NSAttributedString>& textBefore,
                                              const std::shared_ptr<NSAttributedString>& textAfter,
                                              bool fetchFirst) {
    SaveResult result;
    auto note = givenNote;
    auto context = note ? note->managedObjectContext() : nullptr;
    const bool newNote = note && note->isInserted();
    // A new note that ends up with nothing in it is not kept.
    auto finish = [&] {
        if (newNote && !result.note && note && note->managedObjectContext())
            note->managedObjectContext()->deleteObject(note);
        std::lock_guard lock(_mutex);
        _lastSaveResult = result;
    };
    auto fail = [&](NSError error) {
        log().error("Cannot add attachments: %@", error);
        result.error = std::make_shared<NSError>(std::move(error));
        finish();
    };
    if (!note || !context)
        return fail(saveError(NSFileNoSuchFileError, "The note is not in a store."));
    // The re-read below, the checks and the commit happen under the store's write lock, which
    // every writer takes for its save: no other program's save (a move of the note inside its
    // account, say) lands between them and fails this one as "changed since loaded".
    std::optional<SVStoreWriteLock> storeLock;
    if (auto noteContext = SVNoteContext::sharedContext();
        noteContext && noteContext->managedObjectContext() == context && !noteContext->isReadOnly()) {
        auto locked = noteContext->lockForWriting();
        if (!locked)
            return fail(locked.error());
        storeLock.emplace(std::move(*locked));
    }
    // Read the note again so that text another process saved meanwhile is kept, and so that a
    // note deleted, locked or sent to the trash meanwhile is noticed; a new note has nothing to
    // read, but its folder may be gone.
    if (fetchFirst && !newNote) {
        note = SVNote::refreshAllOfNoteWithIdentifier(givenNote->identifier(), *context);
        if (!note)
            return fail(saveError(NSFileNoSuchFileError, "The note was deleted."));
    }
    if (newNote) {
        auto folder = note->folder();
        std::shared_ptr<NSError> folderError;
        if (!folder || !usableStoredFolder(folder, *context, folderError))
            return fail(folderError ? *folderError
                                    : saveError(NSFileNoSuchFileError, "The folder was deleted."));
    }
    if (!note->isEditable())
        return fail(saveError(SVErrorCodeNoteLocked, "The note cannot be changed."));
    auto text = note->mergeableString();
    if (!text) {
        log().error("Cannot add attachments: the note's text cannot be read");
        result.error =
            note->textError() ? note->textError() : NSError::make(SVErrorDomain, SVErrorCodeNoteDataCorrupt);
        finish();
        return;
    }
    // The limits, checked against the note as it is stored now (another process may have added
    // to it since the sheet checked them).
    const std::u16string current = text->string();
    if (!note->canAddAttachments(attachmentCount(attachments)))
        return fail(saveError(SVErrorCodeTooManyAttachments, "Too many attachments."));
    if (!note->allowsNewTextLength(current.size() +
                                   lengthOfInsertion(attachments, textBefore, textAfter, current)))
        return fail(saveError(SVErrorCodeNoteLengthExceeded, "Note length exceeded."));

    auto attributes = defaultParagraphAttributes();
    std::vector<NSAttributedString> parts;
    auto addText = [&](const std::shared_ptr<NSAttributedString>& piece) {
        if (piece && piece->length() > 0) {
            parts.emplace_back(piece->string(), attributes);
            ++result.insertedTextCount;
        }
    };
    Undo undo;
    addText(textBefore);
    for (auto& info : attachments) {
        if (!info)
            continue;
        auto inserted = insertionForAttachmentInfo(*info, note, result, undo);
        if (inserted.length() > 0)
            parts.push_back(std::move(inserted));
    }
    addText(textAfter);
    if (parts.empty()) {
        if (!newNote)
            result.note = note;
        finish();
        return;
    }

    // Each part on a paragraph of its own, at the end of the text; a text ending in an empty line
    // keeps that line last.
    const NSUInteger location = insertionLocation(current);
    NSMutableAttributedString insertion;
    if (needsLeadingBreak(current, location))
        insertion.appendAttributedString(NSAttributedString(u"\n", attributes));
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            insertion.appendAttributedString(NSAttributedString(u"\n", attributes));
        insertion.appendAttributedString(parts[i]);
    }
    text->insertAttributedString(insertion, location);
    note->setModificationDate(NSDate::now());
    note->updateChangeCount();
    if (auto saved = saveNoteContext(*context); !saved) {
        log().error("Error saving note after adding attachments: %@", saved.error());
        // Take back what this save put into the context, so that no later save of the context
        // writes half of it.
        text->replaceCharactersInRange(NSRange{location, insertion.length()}, NSAttributedString());
        for (auto& [attachment, formerNote] : undo.moved)
            attachment->setNote(formerNote);
        for (auto& attachment : undo.made)
            context->deleteObject(attachment);
        result.insertedAttachmentCount = 0;
        result.insertedTextCount = 0;
        result.error = std::make_shared<NSError>(saved.error());
        finish();
        return;
    }
    result.note = note;
    finish();
}

NSAttributedString
SVAddAttachmentsManager::insertionForAttachmentInfo(const SVAddAttachmentsManagerAttachmentInfo& info,
                                                    const std::shared_ptr<SVNote>& note, SaveResult& result,
                                                    Undo& undo) {
    auto attributes = defaultParagraphAttributes();
    auto context = note->managedObjectContext();
    auto failed = [&](std::string reason) -> NSAttributedString {
        if (auto shared = info.self<SVAddAttachmentsManagerAttachmentInfo>()) {
            auto held = std::const_pointer_cast<SVAddAttachmentsManagerAttachmentInfo>(shared);
            result.failed.push_back(held);
            result.notSaved.push_back({held, std::move(reason)});
        }
        return {};
    };

    // A link made earlier (held without a note while the sheet was up) moves into this note.
    if (auto attachment = info.attachment()) {
        if (attachment->managedObjectContext() != context || attachment->isDeleted() ||
            attachment->markedForDeletion()) {
            log().error("Cannot move an attachment that is gone or belongs to another store");
            return failed("the link is gone");
        }
        if (attachment->note() != note) {
            undo.moved.emplace_back(attachment, attachment->note());
            attachment->setNote(note);
        }
        if (!attachment->title() && info.title())
            attachment->setTitle(info.title());
        ++result.insertedAttachmentCount;
        return SVNote::attributedStringForAttachment(*attachment, attributes);
    }

    // A new attachment holding the bytes; pictures keep their pixel size.
    auto makeMediaAttachment = [&](const std::string& typeIdentifier, const NSData& data,
                                   const std::string& filename) -> NSAttributedString {
        // Typed by its bytes where its name says image, PDF or movie and the bytes disagree: a
        // PDF named ".png" is shown as a PDF, a text named ".jpg" as a file, never as nothing.
        auto attachment = note->addAttachmentWithUTI(CGMediaTypeIdentifierForContents(typeIdentifier, data));
        if (!attachment)
            return failed("the note cannot take it");
        undo.made.push_back(attachment);
        auto media = SVMedia::newMediaWithData(data, filename, attachment);
        if (!media) {
            log().error("Cannot save the media of an attachment: %@", media.error());
            return failed(NSFileErrorReason(media.error()));
        }
        attachment->setTitle(info.title() ? info.title() : std::optional<std::string>(filename));
        if (auto pixels = CGImagePixelSizeOfData(data))
            attachment->setSize(*pixels);
        else if (auto image = info.image())
            attachment->setSize(image->size());
        else if (attachment->isMovie())
            (void)SVAttachmentRecordMovieSize(*attachment, data);
        ++result.insertedAttachmentCount;
        return SVNote::attributedStringForAttachment(*attachment, attributes);
    };

    bool hasData = info.mediaData() && !info.mediaData()->empty();
    if (info.mediaURL() || hasData) {
        auto size = info.mediaSize();
        if (!size) {
            log().error("Cannot read the size of a shared file; it is left out");
            if (info.mediaURL() && info.mediaURL()->isFileURL())
                if (auto stamp = NSPlainFileStampAtPath(info.mediaURL()->path()); !stamp)
                    return failed(NSFileErrorReason(stamp.error()));
            return failed("unreadable");
        }
        if (note->attachmentExceedsMaxSizeAllowed(*size)) {
            log().error("An attachment of %llu bytes is larger than a note allows; it is left out",
                        static_cast<unsigned long long>(*size));
            rememberSkipped(info, *size, result);
            removeTemporaryFile(info);
            return {};
        }
        auto type = info.effectiveTypeIdentifier();
        auto filename = mediaFilename(info, type, "Attachment");
        NSAttributedString inserted;
        if (hasData) {
            inserted = makeMediaAttachment(type, *info.mediaData(), filename);
        } else if (!info.mediaURL()->isFileURL()) {
            log().error("A shared file is no file of this machine; it is left out");
            inserted = failed("not a file of this machine");
        } else {
            // Read as the sheet showed it: a file changed since, or while it is read, is left out
            // rather than saved in part.
            NSPlainFileReadingOptions reading = SVAttachmentFileReadingOptions();
            reading.expectedStamp = info.mediaStamp();
            if (auto data = NSDataWithContentsOfPlainFile(info.mediaURL()->path(), reading)) {
                inserted = makeMediaAttachment(type, *data, filename);
            } else {
                log().error("Cannot read a shared file: %@", data.error());
                inserted = failed(NSFileErrorReason(data.error()));
            }
        }
        removeTemporaryFile(info);
        return inserted;
    }

    if (auto image = info.image()) {
        auto data = sv_JPEGData(*image);
        if (!data) {
            log().error("Cannot make JPEG data of a shared image; it is left out");
            return failed("the picture cannot be stored");
        }
        if (note->attachmentExceedsMaxSizeAllowed(data->length())) {
            log().error("A shared image is larger than a note allows; it is left out");
            rememberSkipped(info, data->length(), result);
            return {};
        }
        auto type = UTTypeJPEG.identifier();
        SVAddAttachmentsManagerAttachmentInfo named;
        named.setTitle(info.title());
        named.setMediaFilenameExtension(std::string("jpeg"));
        return makeMediaAttachment(type, *data, mediaFilename(named, type, "Image"));
    }

    if (info.metadata() && info.metadata()->contains(SVAttachmentMetadataMapItemDataKey)) {
        auto attachment = note->addAttachmentWithUTI(kSVUTIMapItem);
        if (!attachment)
            return failed("the note cannot take it");
        undo.made.push_back(attachment);
        attachment->setMetadata(*info.metadata());
        auto title = NSDictionaryValue(*info.metadata(), SVAttachmentMetadataTitleKey).string();
        if (info.title())
            title = info.title();
        if (title)
            attachment->setTitle(title);
        ++result.insertedAttachmentCount;
        return SVNote::attributedStringForAttachment(*attachment, attributes);
    }

    if (info.hasAttributedContentText()) {
        ++result.insertedTextCount;
        return NSAttributedString(info.attributedContentText()->string(), attributes);
    }
    return {};
}

std::shared_ptr<SVRWLock> SVAddAttachmentsManager::appendLock() const {
    std::lock_guard lock(_mutex);
    return _appendLock;
}

void SVAddAttachmentsManager::setAppendLock(std::shared_ptr<SVRWLock> appendLock) {
    std::lock_guard lock(_mutex);
    _appendLock = std::move(appendLock);
}

SVAddAttachmentsManager::SaveResult SVAddAttachmentsManager::lastSaveResult() const {
    std::lock_guard lock(_mutex);
    return _lastSaveResult;
}
