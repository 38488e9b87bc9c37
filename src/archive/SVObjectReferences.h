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
#include <vector>

enum class SVObjectReferenceKind { account, folder, note, attachment };

// The text an identifier is compared and hashed by.
inline std::string SVObjectReferenceIdentifierText(const NSURL& url) {
    return url.path();
}
inline std::string SVObjectReferenceIdentifierText(const std::shared_ptr<NSManagedObjectID>& objectID) {
    return objectID ? objectID->URIRepresentation() : std::string();
}

template <class Identifier> struct SVObjectReferences {
    SVObjectReferenceKind kind = SVObjectReferenceKind::note;
    Identifier identifier{};
    std::optional<std::string> title; // always present for accounts and folders
    bool hasMedia = false;            // attachments only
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
        const std::string ta = a.title.value_or(""), tb = b.title.value_or("");
        auto lower = [](std::string text) {
            std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
                return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            });
            return text;
        };
        const std::string la = lower(ta), lb = lower(tb);
        if (la != lb)
            return la < lb;
        if (ta != tb)
            return ta < tb;
        return a.identifierText() < b.identifierText();
    }
    friend bool operator==(const SVObjectReferences& a, const SVObjectReferences& b) {
        return a.kind == b.kind && a.identifierText() == b.identifierText() && a.title == b.title &&
               a.hasMedia == b.hasMedia && a.children == b.children;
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
