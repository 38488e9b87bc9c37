#include "velloe_ui/TTTextStorage.h"

#include <map>
#include <mutex>

#include "foundation/NSString.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/TTAttachment.h"
#include "velloe_shared/TTAttributeNames.h"
#include "velloe_shared/TTMergeableAttributedString.h"
#include "velloe_ui/SVAbstractTextAttachment.h"

namespace {

// The note model's part of a run's attributes: stored attributes only, attachments as the
// model value they stand for.
NSAttributes modelAttributes(const NSAttributes& attributes) {
    NSAttributes result;
    for (const auto& [name, value] : attributes) {
        if (!TTIsStoredAttributeName(name)) continue;
        if (name == TTNSAttachmentAttributeName) {
            if (auto textAttachment = value.object<SVAbstractTextAttachment>()) {
                if (auto model = textAttachment->ttAttachment()) result[name] = NSAny(model);
                continue;
            }
            if (!value.object<TTAttachment>()) continue;
        }
        result[name] = value;
    }
    return result;
}

NSAttributedString modelString(const NSAttributedString& text, NSRange range) {
    NSMutableAttributedString result;
    text.enumerateAttributesInRange(range, NSAttributedStringEnumerationOptions{},
                                    [&](const NSAttributes& attributes, NSRange run, bool&) {
                                        result.appendAttributedString(NSAttributedString(
                                            NSString::substringWithRange(text.string(), run),
                                            modelAttributes(attributes)));
                                    });
    return result;
}

struct NoteStorageRegistry {
    std::mutex mutex;
    std::map<const SVNote*, std::pair<std::weak_ptr<SVNote>, std::weak_ptr<TTTextStorage>>> storages;
};
NoteStorageRegistry& noteStorageRegistry() {
    static NoteStorageRegistry registry;
    return registry;
}

} // namespace

std::shared_ptr<TTTextStorage> TTTextStorage::make(const NSAttributedString& string, std::string replicaID) {
    auto storage = std::make_shared<TTTextStorage>(string);
    storage->_mergeable = TTMergeableAttributedString::make(std::move(replicaID));
    storage->_mergeable->setAttributedString(modelString(string, NSMakeRange(0, string.length())));
    return storage;
}

std::shared_ptr<TTTextStorage> TTTextStorage::textStorageForNote(const std::shared_ptr<SVNote>& note) {
    if (!note) return nullptr;
    auto& registry = noteStorageRegistry();
    {
        std::lock_guard lock(registry.mutex);
        auto it = registry.storages.find(note.get());
        if (it != registry.storages.end()) {
            auto owner = it->second.first.lock();
            auto storage = it->second.second.lock();
            if (owner == note && storage) return storage;
            registry.storages.erase(it);
        }
    }
    std::shared_ptr<TTTextStorage> storage;
    if (auto text = note->mergeableString()) {
        storage = std::make_shared<TTTextStorage>(text->attributedString());
        storage->_mergeable = text;
    } else {
        storage = std::make_shared<TTTextStorage>();
    }
    storage->_note = note;
    std::lock_guard lock(registry.mutex);
    registry.storages[note.get()] = {note, storage};
    return storage;
}

TTTextStorage::~TTTextStorage() {
    auto& registry = noteStorageRegistry();
    std::lock_guard lock(registry.mutex);
    for (auto it = registry.storages.begin(); it != registry.storages.end();) {
        if (it->second.second.expired()) {
            it = registry.storages.erase(it);
        } else {
            ++it;
        }
    }
}

const std::string& TTTextStorage::replicaID() const {
    static const std::string none;
    return _mergeable ? _mergeable->replicaID() : none;
}

std::vector<TTTextEdit> TTTextStorage::edits() const {
    return _mergeable ? _mergeable->edits() : std::vector<TTTextEdit>{};
}

void TTTextStorage::fixupAfterEditing() {
    NSRange range = _fixupRange;
    _fixupRange = NSNotFoundRange;
    auto styler = _styler.lock();
    if (range.location == NSNotFound || !styler) return;
    range = NSString::paragraphRangeForRange(string(), NSClampRange(range, length()));
    styler->styleText(*this, range);
}

void TTTextStorage::breakUndoCoalescing() { _breakUndo = true; }

void TTTextStorage::replaceCharactersInRange(NSRange range, std::u16string_view text) {
    range = NSClampRange(range, length());
    const bool recordUndo = _undoManager && _wantsUndoCommands && !isStyling() &&
                            _undoManager->isUndoRegistrationEnabled();
    NSAttributedString old;
    if (recordUndo) old = attributedSubstringFromRange(range);
    NSTextStorage::replaceCharactersInRange(range, text);
    if (recordUndo) {
        std::weak_ptr<TTTextStorage> weak = std::dynamic_pointer_cast<TTTextStorage>(weak_from_this().lock());
        NSRange inserted = NSMakeRange(range.location, text.size());
        _undoManager->registerUndo(this, [weak, inserted, old]() {
            if (auto storage = weak.lock()) storage->NSMutableAttributedString::replaceCharactersInRange(inserted, old);
        });
        _breakUndo = false;
    }
}

void TTTextStorage::setAttributes(const NSAttributes& attributes, NSRange range) {
    NSTextStorage::setAttributes(attributes, range);
}

void TTTextStorage::endEditing() {
    const bool outermost = editingNestingLevel() == 1;
    NSTextStorage::endEditing();
    if (outermost) {
        auto self = std::dynamic_pointer_cast<TTTextStorage>(weak_from_this().lock());
        NSNotificationCenter::defaultCenter()->postNotificationName(TTTextStorageDidProcessEndEditingNotification,
                                                                    NSAny(self));
    }
}

void TTTextStorage::processEditing() {
    NSTextStorageEditActions mask = editedMask();
    NSRange range = editedRange();
    NSInteger delta = changeInLength();
    if (mask != 0 && range.location != NSNotFound && !isStyling()) {
        _fixupRange = _fixupRange.location == NSNotFound
                          ? range
                          : NSUnionRange(NSClampRange(_fixupRange, length()), range);
        if (_mergeable && !_mirroring) {
            _mirroring = true;
            if (mask & NSTextStorageEditedCharacters) {
                NSRange oldRange = NSMakeRange(
                    range.location, static_cast<NSUInteger>(static_cast<NSInteger>(range.length) - delta));
                _mergeable->replaceCharactersInRange(oldRange, modelString(*this, range));
            } else {
                enumerateAttributesInRange(range, NSAttributedStringEnumerationOptions{},
                                           [&](const NSAttributes& attributes, NSRange run, bool&) {
                                               _mergeable->setAttributes(modelAttributes(attributes), run);
                                           });
            }
            _mirroring = false;
        }
    }
    NSTextStorage::processEditing();
}
