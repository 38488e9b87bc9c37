#pragma once
// The store's limits. Tests may change them; programs use the defaults.
#include "foundation/NSFileManager.h"
#include "foundation/NSTypes.h"
#include <cstdint>

class SVCloudConfiguration {
public:
    static SVCloudConfiguration& sharedConfiguration();

    // Attachments a note may hold (visible, top level).
    NSUInteger maxAttachmentsPerNote() const { return _maxAttachmentsPerNote; }
    void setMaxAttachmentsPerNote(NSUInteger count) { _maxAttachmentsPerNote = count; }
    // The largest attachment, in units of 2^20 bytes.
    uint64_t maximumAttachmentSizeMB() const { return _maximumAttachmentSizeMB; }
    void setMaximumAttachmentSizeMB(uint64_t megabytes) { _maximumAttachmentSizeMB = megabytes; }
    uint64_t maximumAttachmentSizeBytes() const { return _maximumAttachmentSizeMB << 20; }
    // A note's text stays shorter than this (UTF-16 units).
    NSUInteger maxNoteTextLength() const { return _maxNoteTextLength; }
    void setMaxNoteTextLength(NSUInteger length) { _maxNoteTextLength = length; }

    static constexpr NSUInteger kDefaultMaxAttachmentsPerNote = 100;
    static constexpr uint64_t kDefaultMaximumAttachmentSizeMB = 100;
    static constexpr NSUInteger kDefaultMaxNoteTextLength = 1000000;
    void resetToDefaults();

private:
    NSUInteger _maxAttachmentsPerNote = kDefaultMaxAttachmentsPerNote;
    uint64_t _maximumAttachmentSizeMB = kDefaultMaximumAttachmentSizeMB;
    NSUInteger _maxNoteTextLength = kDefaultMaxNoteTextLength;
};

// How a file someone names for an attachment (a drop, a paste, a shared item, an archive's media)
// is read: a regular file only, and never more than an attachment may hold (an attachment must be
// smaller than the maximum, so the maximum itself is refused).
[[nodiscard]] NSPlainFileReadingOptions SVAttachmentFileReadingOptions();
