#pragma once
// One edit record of a note's text: which replica (device) wrote the characters of `range`, and
// when. The records of a text cover the characters that edits wrote, without overlap, in text
// order; a later edit takes over the characters it replaces, so a record may be split.
#include "foundation/NSDate.h"
#include "foundation/NSRange.h"
#include <string>

struct TTTextEdit {
    std::string replicaID; // UUID string of the replica
    NSDate timestamp;
    NSRange range; // UTF-16 units of the current text

    const std::string& replicaIDString() const { return replicaID; }
    bool operator==(const TTTextEdit& other) const {
        return replicaID == other.replicaID && timestamp == other.timestamp &&
               range.location == other.range.location && range.length == other.range.length;
    }
};
