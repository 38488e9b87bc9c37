#pragma once
// The edits of a note's text that pass a filter, gathered into runs: neighbouring edits that
// pass (and, when asked, edits separated only by white space and line breaks) form one group
// over the characters they cover.
#include "foundation/NSRange.h"
#include "velloe_shared/TTTextEditFilter.h"
#include <memory>
#include <optional>
#include <vector>

class SVNote;

struct TTTextEditGroup {
    NSRange range{};
    bool operator==(const TTTextEditGroup& other) const {
        return range.location == other.range.location && range.length == other.range.length;
    }
};

class TTTextEditGrouper {
public:
    explicit TTTextEditGrouper(std::shared_ptr<SVNote> note) : _note(std::move(note)) {}

    void setJoinsWhitespaceAndNewlineGaps(bool joins) { _joinsGaps = joins; }
    void setFilter(std::shared_ptr<TTTextEditFilter> filter) { _filter = std::move(filter); }

    // In text order. An edit passes when its user (the note's user of its replica; none when the
    // replica is unknown) is allowed, its time (none when the replica's times are not trusted)
    // lies within the dates, and, with allowed attachments, it covers one of their characters.
    std::vector<TTTextEditGroup> groupedEdits() const;

private:
    std::shared_ptr<SVNote> _note;
    std::shared_ptr<TTTextEditFilter> _filter;
    bool _joinsGaps = false;
};

// The smallest range covering all of them; nothing for none.
std::optional<NSRange> NSRangeUnion(const std::vector<NSRange>& ranges);
