#include "velloe_ui/share/SVAddAttachmentsManager.h"
#include "appkit/NSImage.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSString.h"
#include "uniformtypes/UTType.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTParagraphStyle.h"
#include "velloe_support/SVLog.h"
#include "velloe_support/SVRWLock.h"
#include "velloe_ui/SVTextStyle.h"
#include "velloe_ui/share/SVImageAdditions.h"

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

void rememberSkipped(const SVAddAttachmentsManagerAttachmentInfo& info,
                     SVAddAttachmentsManager::SaveResult& result) {
    if (auto shared = info.self<SVAddAttachmentsManagerAttachmentInfo>()) {
        result.skippedForSize.push_back(
            std::const_pointer_cast<SVAddAttachmentsManagerAttachmentInfo>(shared));
    }
}

} // namespace

std::shared_ptr<SVNote>
SVAddAttachmentsManager::saveAttachmentsToNewNote(const SVAddAttachmentsManagerAttachmentInfos& attachments,
                                                  const std::shared_ptr<SVFolder>& folder,
                                                  const std::shared_ptr<NSAttributedString>& textBefore,
                                                  const std::shared_ptr<NSAttributedString>& textAfter) {
    if (!folder) {
        log().error("Cannot add attachments to a new note without a folder");
        return nullptr;
    }
    if (!folder->canMoveAddOrDeleteContents() || folder->isTrashFolder()) {
        log().error("Cannot add a new note to a folder that takes no new contents");
        return nullptr;
    }
    auto note = SVNote::newEmptyNoteInFolder(folder);
    if (!note) {
        log().error("Cannot make a new note for the attachments");
        return nullptr;
    }
    saveAttachments(attachments, note, textBefore, textAfter, false);
    return note;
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
    auto finish = [&] {
        std::lock_guard lock(_mutex);
        _lastSaveResult = result;
    };
    auto note = givenNote;
    auto context = note ? note->managedObjectContext() : nullptr;
    if (!note || !context) {
        log().error("Cannot add attachments: the note is not in a store");
        result.error = NSError::make(SVErrorDomain, NSFileWriteUnknownError);
        finish();
        return;
    }
    // Read the note again so that text another process saved meanwhile is kept; a note that was
    // never saved has nothing to read.
    if (fetchFirst && !note->isInserted()) {
        note = SVNote::refreshAllOfNoteWithIdentifier(givenNote->identifier(), *context);
        if (!note) {
            log().error("Cannot add attachments: the note is gone");
            result.error = NSError::make(SVErrorDomain, NSFileNoSuchFileError);
            finish();
            return;
        }
    }
    if (!note->isEditable()) {
        log().error("Cannot add attachments to a note that is not editable");
        result.error = NSError::make(SVErrorDomain, SVErrorCodeNoteLocked);
        finish();
        return;
    }
    auto text = note->mergeableString();
    if (!text) {
        log().error("Cannot add attachments: the note's text cannot be read");
        result.error =
            note->textError() ? note->textError() : NSError::make(SVErrorDomain, SVErrorCodeNoteDataCorrupt);
        finish();
        return;
    }

    auto attributes = defaultParagraphAttributes();
    std::vector<NSAttributedString> parts;
    auto addText = [&](const std::shared_ptr<NSAttributedString>& piece) {
        if (piece && piece->length() > 0)
            parts.emplace_back(piece->string(), attributes);
    };
    addText(textBefore);
    for (auto& info : attachments) {
        if (!info)
            continue;
        auto inserted = insertionForAttachmentInfo(*info, note, result);
        if (inserted.length() > 0)
            parts.push_back(std::move(inserted));
    }
    addText(textAfter);
    if (parts.empty()) {
        finish();
        return;
    }

    // Each part on a paragraph of its own, at the end of the text; a text ending in an empty line
    // keeps that line last.
    const auto& current = text->string();
    NSUInteger location = current.size();
    if (endsWith(current, u"\n\n"))
        --location;
    NSMutableAttributedString insertion;
    if (location > 0 && current[location - 1] != u'\n')
        insertion.appendAttributedString(NSAttributedString(u"\n", attributes));
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            insertion.appendAttributedString(NSAttributedString(u"\n", attributes));
        insertion.appendAttributedString(parts[i]);
    }
    text->insertAttributedString(insertion, location);
    note->setModificationDate(NSDate::now());
    note->updateChangeCount();
    if (auto saved = context->save(); !saved) {
        log().error("Error saving note after adding attachments: %@", saved.error());
        result.error = std::make_shared<NSError>(saved.error());
    }
    finish();
}

NSAttributedString
SVAddAttachmentsManager::insertionForAttachmentInfo(const SVAddAttachmentsManagerAttachmentInfo& info,
                                                    const std::shared_ptr<SVNote>& note, SaveResult& result) {
    auto attributes = defaultParagraphAttributes();
    auto context = note->managedObjectContext();

    // A link made earlier (in a temporary note) moves into this note.
    if (auto attachment = info.attachment()) {
        if (attachment->managedObjectContext() != context || attachment->isDeleted() ||
            attachment->markedForDeletion()) {
            log().error("Cannot move an attachment that is gone or belongs to another store");
            return {};
        }
        if (attachment->note() != note)
            attachment->setNote(note);
        if (!attachment->title() && info.title())
            attachment->setTitle(info.title());
        ++result.insertedAttachmentCount;
        return SVNote::attributedStringForAttachment(*attachment, attributes);
    }

    auto makeMediaAttachment = [&](const std::string& typeIdentifier, auto&& writeMedia,
                                   const std::string& filename) -> NSAttributedString {
        auto attachment = note->addAttachmentWithUTI(typeIdentifier);
        if (!attachment)
            return {};
        auto media = writeMedia(attachment);
        if (!media) {
            log().error("Cannot save the media of an attachment: %@", media.error());
            context->deleteObject(attachment);
            return {};
        }
        attachment->setTitle(info.title() ? info.title() : std::optional<std::string>(filename));
        if (auto image = info.image())
            attachment->setSize(image->size());
        ++result.insertedAttachmentCount;
        return SVNote::attributedStringForAttachment(*attachment, attributes);
    };

    bool hasData = info.mediaData() && !info.mediaData()->empty();
    if (info.mediaURL() || hasData) {
        auto size = info.mediaSize();
        if (!size) {
            log().error("Cannot read the size of a shared file; it is left out");
            return {};
        }
        if (note->attachmentExceedsMaxSizeAllowed(*size)) {
            log().error("An attachment of %llu bytes is larger than a note allows; it is left out",
                        static_cast<unsigned long long>(*size));
            rememberSkipped(info, result);
            removeTemporaryFile(info);
            return {};
        }
        auto type = info.effectiveTypeIdentifier();
        auto filename = mediaFilename(info, type, "Attachment");
        NSAttributedString inserted;
        if (hasData) {
            inserted = makeMediaAttachment(
                type,
                [&](const std::shared_ptr<SVAttachment>& attachment) {
                    return SVMedia::newMediaWithData(*info.mediaData(), filename, attachment);
                },
                filename);
        } else {
            inserted = makeMediaAttachment(
                type,
                [&](const std::shared_ptr<SVAttachment>& attachment) {
                    auto data = NSDataWithContentsOfURL(*info.mediaURL());
                    if (!data)
                        return std::expected<std::shared_ptr<SVMedia>, NSError>(
                            std::unexpected(data.error()));
                    return SVMedia::newMediaWithData(*data, filename, attachment);
                },
                filename);
        }
        removeTemporaryFile(info);
        return inserted;
    }

    if (auto image = info.image()) {
        auto data = sv_JPEGData(*image);
        if (!data) {
            log().error("Cannot make JPEG data of a shared image; it is left out");
            return {};
        }
        if (note->attachmentExceedsMaxSizeAllowed(data->length())) {
            log().error("A shared image is larger than a note allows; it is left out");
            rememberSkipped(info, result);
            return {};
        }
        auto type = UTTypeJPEG.identifier();
        SVAddAttachmentsManagerAttachmentInfo named;
        named.setTitle(info.title());
        named.setMediaFilenameExtension(std::string("jpeg"));
        auto filename = mediaFilename(named, type, "Image");
        return makeMediaAttachment(
            type,
            [&](const std::shared_ptr<SVAttachment>& attachment) {
                return SVMedia::newMediaWithData(*data, filename, attachment);
            },
            filename);
    }

    if (info.metadata() && info.metadata()->contains(SVAttachmentMetadataMapItemDataKey)) {
        auto attachment = note->addAttachmentWithUTI(kSVUTIMapItem);
        if (!attachment)
            return {};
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
