#pragma once
// Trees of object references: what an export walks (identifiers of store objects) and what the
// listing of a package gives (identifiers are the objects' directory URLs). Accounts are treated
// like folders; a note's children are its attachments, an attachment's its gallery pages.
#include "coredata/NSManagedObjectID.h"
#include "foundation/NSURL.h"
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class SVObjectReferenceKind { account, folder, note, attachment };

// The text an identifier is compared and hashed by.
inline std::string SVObjectReferenceIdentifierText(const NSURL& url) {
    return url.path();
}
inline std::string SVObjectReferenceIdentifierText(const std::shared_ptr<NSManagedObjectID>& objectID) {
    return objectID ? objectID->URIRepresentation() : std::string();
}

// How two titles are ordered in a listing: letter case ignored (ASCII letters), then exact, bytes
// compared unsigned. Negative, zero or positive.
inline int SVObjectReferenceCompareTitles(std::string_view a, std::string_view b) {
    auto lower = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : int(byte);
    };
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        if (const int x = lower(a[i]), y = lower(b[i]); x != y)
            return x < y ? -1 : 1;
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int exact = a.compare(b);
    return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

template <class Identifier> struct SVObjectReferences {
    SVObjectReferenceKind kind = SVObjectReferenceKind::note;
    Identifier identifier{};
    std::optional<std::string> title; // always present for accounts and folders
    bool hasMedia = false;            // attachments only
    // A folder whose notes are not among its children: they are read from the store as the
    // folder is written (store trees made for an export only).
    bool notesInStore = false;
    std::vector<SVObjectReferences> children;

    bool isContainer() const {
        return kind == SVObjectReferenceKind::account || kind == SVObjectReferenceKind::folder;
    }
    std::string identifierText() const { return SVObjectReferenceIdentifierText(identifier); }

    // The reference itself and every reference below it, depth first in order. Including the
    // reference itself lets notes that lie at the top level of a package be previewed.
    std::vector<SVObjectReferences> recursiveChildren() const {
        std::vector<SVObjectReferences> all;
        appendRecursively(all);
        return all;
    }
    // Notes (attachments, gallery pages included) in the tree, the reference itself included.
    int64_t recursiveNoteCount() const { return recursiveCount(SVObjectReferenceKind::note); }
    int64_t recursiveAttachmentCount() const { return recursiveCount(SVObjectReferenceKind::attachment); }
    // Units of export and import progress the tree stands for: one per note (a note counts its
    // attachments inside its own unit) and one per attachment that lies outside any note.
    int64_t progressUnits() const {
        switch (kind) {
        case SVObjectReferenceKind::note:
            return 1;
        case SVObjectReferenceKind::attachment:
            return recursiveAttachmentCount();
        case SVObjectReferenceKind::account:
        case SVObjectReferenceKind::folder:
            break;
        }
        int64_t units = 0;
        for (const auto& child : children)
            units += child.progressUnits();
        return units;
    }

    // Containers first, then notes, then attachments; inside a kind by title (letter case
    // ignored, then exact), then by identifier. Distinct directories never compare equal.
    friend bool operator<(const SVObjectReferences& a, const SVObjectReferences& b) {
        auto rank = [](SVObjectReferenceKind kind) {
            switch (kind) {
            case SVObjectReferenceKind::account:
            case SVObjectReferenceKind::folder:
                return 0;
            case SVObjectReferenceKind::note:
                return 1;
            case SVObjectReferenceKind::attachment:
                return 2;
            }
            return 3;
        };
        if (rank(a.kind) != rank(b.kind))
            return rank(a.kind) < rank(b.kind);
        if (int titles = SVObjectReferenceCompareTitles(a.title.value_or(""), b.title.value_or("")))
            return titles < 0;
        return a.identifierText() < b.identifierText();
    }
    friend bool operator==(const SVObjectReferences& a, const SVObjectReferences& b) {
        return a.kind == b.kind && a.identifierText() == b.identifierText() && a.title == b.title &&
               a.hasMedia == b.hasMedia && a.notesInStore == b.notesInStore && a.children == b.children;
    }

private:
    void appendRecursively(std::vector<SVObjectReferences>& all) const {
        all.push_back(*this);
        for (const auto& child : children)
            child.appendRecursively(all);
    }
    int64_t recursiveCount(SVObjectReferenceKind counted) const {
        int64_t count = kind == counted ? 1 : 0;
        for (const auto& child : children)
            count += child.recursiveCount(counted);
        return count;
    }
};

using SVArchiveObjectReference = SVObjectReferences<NSURL>;
using SVStoreObjectReference = SVObjectReferences<std::shared_ptr<NSManagedObjectID>>;
