/*
 * Judges whether notes and folders, from the modern store or the older HTML one, may move to a
 * destination, and keeps the verdict with its additional step and the objects behind it. make()
 * runs decide(), which sorts the sources by store, checks the accounts and then runs the check for
 * each pairing of source and destination store that applies. The checks read lists filled by one
 * screening pass, which is repeated when the filtered sources change. Verdicts go through setters
 * that accept just a higher type, so the order of the checks settles ties. The undoable moves use
 * the static rules again when they carry a move out.
 */
#include "organize/SVMoveDecision.h"
#include "foundation/NSAny.h"
#include "foundation/NSStringFormat.h"
#include "organize/SVOrganizingSupport.h"
#include "velloe_html/NFAccount.h"
#include "velloe_html/NFFolder.h"
#include "velloe_html/NFNote.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder+Organizing.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include <algorithm>
#include <unordered_set>

namespace {

using Objects = SVMoveDecision::Objects;

// Nil for a nil object and for one of another class, so the callers use it both as a class test
// and as a conversion.
template <class T> std::shared_ptr<T> as(const std::shared_ptr<NSObject>& object) {
    return std::dynamic_pointer_cast<T>(object);
}

// Compares by pointer: two objects that share an identifier are still different here.
bool contains(const Objects& objects, const std::shared_ptr<NSObject>& object) {
    return std::find(objects.begin(), objects.end(), object) != objects.end();
}

void addUnique(Objects& objects, const std::shared_ptr<NSObject>& object) {
    if (object && !contains(objects, object))
        objects.push_back(object);
}

// Keeps the order of the lists and does not drop repeats.
Objects concatenated(std::initializer_list<const Objects*> lists) {
    Objects all;
    for (auto* list : lists)
        all.insert(all.end(), list->begin(), list->end());
    return all;
}

// Equal length, and each object of a found in b. Order does not matter, so [x, y] matches [y, x].
bool sameMembers(const Objects& a, const Objects& b) {
    if (a.size() != b.size())
        return false;
    return std::all_of(a.begin(), a.end(), [&](const auto& object) { return contains(b, object); });
}

// No list at all gives "(null)", an empty one "()", so a log tells a verdict without objects from
// one with an empty list.
std::string objectsDescription(const std::optional<Objects>& objects) {
    if (!objects)
        return "(null)";
    std::string text = "(";
    for (size_t i = 0; i < objects->size(); ++i)
        text += (i ? ", " : "") + ((*objects)[i] ? (*objects)[i]->description() : std::string("(null)"));
    return text + ")";
}

} // namespace

std::shared_ptr<SVMoveDecision> SVMoveDecision::make(const Objects& sourceObjects,
                                                     const std::shared_ptr<NSObject>& destination,
                                                     bool allowsManagedToUnmanagedMove,
                                                     bool allowsUnmanagedToManagedMove) {
    auto decision = std::make_shared<SVMoveDecision>(MakeKey{});
    // Both flags have to be set before decide() runs, as makeAccountDecision reads them.
    decision->_allowsManagedToUnmanagedMove = allowsManagedToUnmanagedMove;
    decision->_allowsUnmanagedToManagedMove = allowsUnmanagedToManagedMove;
    // The decision reads and changes nothing: every folder's subfolders, depth and share are
    // answered from one walk of the tree, so a chain of folders costs its length, not its
    // length squared (each object of a chain would otherwise walk up all the parents above it).
    SVFolder::LoopReading reading;
    decision->decide(sourceObjects, destination);
    return decision;
}

bool SVMoveDecision::isValidModernSourceObject(const std::shared_ptr<NSObject>& object) {
    return as<SVNote>(object) || as<SVFolder>(object);
}

bool SVMoveDecision::isValidHTMLSourceObject(const std::shared_ptr<NSObject>& object) {
    return as<NFNote>(object) || as<NFFolder>(object);
}

// An account counts as a destination too and stands for its top level; the checks below then see
// no destination folder.
bool SVMoveDecision::isValidModernDestinationObject(const std::shared_ptr<NSObject>& object) {
    return as<SVFolder>(object) || as<SVAccount>(object);
}

// A legacy account is not accepted. With one as the destination, decide() finds neither kind of
// destination and prevents the move.
bool SVMoveDecision::isValidHTMLDestinationObject(const std::shared_ptr<NSObject>& object) {
    return as<NFFolder>(object) != nullptr;
}

// Also nil, with the same log line, for a note or folder that has no account. Callers have to test
// the answer.
std::shared_ptr<SVAccount> SVMoveDecision::accountForObject(const std::shared_ptr<NSObject>& object) {
    std::shared_ptr<SVAccount> account;
    if (auto note = as<SVNote>(object))
        account = note->account();
    else if (auto folder = as<SVFolder>(object))
        account = folder->account();
    if (!account)
        SVOrganizingMoveLog().error("Can't get account because object is neither an SVNote or SVFolder: %@",
                                    object ? NSAny(object) : NSAny());
    return account;
}

std::shared_ptr<NSObject> SVMoveDecision::htmlAccountForObject(const std::shared_ptr<NSObject>& object) {
    std::shared_ptr<NFAccount> account;
    // A legacy note is asked for its folder first, so a note without one has no account either.
    // The answer goes through addUnique, which drops nil.
    if (auto note = std::dynamic_pointer_cast<SVLegacyNote>(object)) {
        if (auto folder = note->folder())
            account = folder->account();
    } else if (auto folder = std::dynamic_pointer_cast<SVLegacyFolder>(object)) {
        account = folder->account();
    }
    if (!account)
        SVOrganizingMoveLog().error(
            "Can't get account because object is neither an SVLegacyNote or SVLegacyFolder: %@",
            object ? NSAny(object) : NSAny());
    return account;
}

// Replaces a folder by what a move of it would really affect. A shared folder is added itself and
// not looked into, as its share is judged as a whole; a private one gives its notes and leaves no
// trace of its own. For F with note n1, a private child A holding n2 and a shared child B holding
// n3, the list is n1, n2, B.
Objects SVMoveDecision::objectsForMakingDecisionForNonSharedFolder(const std::shared_ptr<SVFolder>& folder) {
    // Depth first, in the order of a walk that recurses (a folder's notes, then each child's
    // objects in turn), into one list: each folder is visited once and each object added once,
    // so a chain of folders costs its length, not its length squared in copies of the lists
    // below.
    // A folder met again (parents that loop, in a damaged store) is not walked again.
    Objects objects;
    std::vector<std::shared_ptr<SVFolder>> pending;
    std::unordered_set<const SVFolder*> visited;
    if (folder)
        pending.push_back(folder);
    while (!pending.empty()) {
        auto next = std::move(pending.back());
        pending.pop_back();
        if (!visited.insert(next.get()).second)
            continue;
        if (next->isSharedViaSkyvault()) {
            objects.push_back(next);
            continue;
        }
        for (auto& note : next->visibleNotes())
            objects.push_back(note);
        auto children = next->visibleNoteContainerChildrenUnsorted();
        // Pushed in reverse because the last one pushed is taken first: for children A and B, B
        // goes on the stack, then A, and A with everything below it is done before B.
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            if (*child)
                pending.push_back(std::move(*child));
    }
    return objects;
}

// Tells whether the object must be copied and its source deleted, or can simply get a new parent.
// A different account means a copy. Within one account, a private object or the root of a share is
// copied just when it goes into a shared folder, and an object inside a share is copied when it
// leaves that share. The undoable moves follow this answer.
bool SVMoveDecision::shouldCopyThenDeleteWhenMovingObject(
    const std::shared_ptr<SVCloudSyncingObject>& object,
    const std::shared_ptr<NSObject>& destinationContainer) {
    if (!object)
        return false;
    auto note = std::dynamic_pointer_cast<SVNote>(object);
    auto folder = std::dynamic_pointer_cast<SVFolder>(object);
    std::shared_ptr<SVAccount> objectAccount =
        note ? note->account() : (folder ? folder->account() : nullptr);
    std::shared_ptr<SVFolder> destinationFolder = as<SVFolder>(destinationContainer);
    std::shared_ptr<SVAccount> destinationAccount;
    if (destinationFolder) {
        destinationAccount = destinationFolder->account();
    } else if (auto account = as<SVAccount>(destinationContainer)) {
        // The top level of an account: destinationFolder stays nil, so the destination counts as
        // not shared below.
        destinationAccount = account;
    } else {
        SVOrganizingMoveLog().error(
            "shouldCopyThenDeleteWhenMovingObject received an unrecognized destinationContainer %@",
            destinationContainer ? NSAny(destinationContainer) : NSAny());
        return false;
    }
    if (objectAccount != destinationAccount)
        return true;
    const bool destinationShared = destinationFolder && destinationFolder->isSharedViaSkyvault();
    // The root of a share moves like a private object, as it takes its share along. Moved to an
    // unshared folder or the top level it gives false, into a shared folder true.
    if (!object->isSharedViaSkyvault() || object->isSharedRootObject())
        return destinationShared;
    // An object inside a share that goes to an unshared place leaves the share.
    if (!destinationShared)
        return true;
    bool staysInShare = false;
    // Both ends are shared here, but perhaps not by the same share. A note is judged by the folder
    // it is in, and one without a folder counts as leaving.
    if (note)
        staysInShare = note->folder() && isSharedViaSharedFolder(*note->folder(), *destinationFolder);
    else if (folder)
        staysInShare = isSharedViaSharedFolder(*folder, *destinationFolder);
    return !staysInShare;
}

std::string SVMoveDecision::typeStringForType(NSUInteger type) {
    switch (type) {
    case SVMoveDecisionTypeAllow:
        return "SVMoveDecisionTypeAllow";
    case SVMoveDecisionTypeAllowWithAdditionalStep:
        return "SVMoveDecisionTypeAllowWithAdditionalStep";
    case SVMoveDecisionTypePrevent:
        return "SVMoveDecisionTypePrevent";
    case SVMoveDecisionTypePreventWithAdditionalStep:
        return "SVMoveDecisionTypePreventWithAdditionalStep";
    default:
        return "Unknown";
    }
}

std::shared_ptr<SVFolder> SVMoveDecision::modernDestinationFolder() const {
    return std::dynamic_pointer_cast<SVFolder>(_modernDestination);
}

// The folder's account for a destination folder, the account itself for a top level, and nil when
// the destination is a legacy folder or unusable.
std::shared_ptr<SVAccount> SVMoveDecision::modernDestinationAccount() const {
    if (auto folder = modernDestinationFolder())
        return folder->account();
    return std::dynamic_pointer_cast<SVAccount>(_modernDestination);
}

std::string SVMoveDecision::description() const {
    return NSStringWithFormat("%@: type = %@, guiltyObjects = %@", NSObject::description(), typeString(),
                              objectsDescription(_guiltyObjects));
}

// Type, step and objects are replaced together. On a tie the first finding stays: once one check
// has said Prevent and named its objects, a later Prevent does not change them. The numeric order
// of the types is therefore their rank, and a new type needs its place in it.
void SVMoveDecision::setDecision(NSUInteger type, NSUInteger step, const Objects& guilty) {
    if (type <= _type)
        return; // only a strictly greater finding replaces the current one
    _type = type;
    _additionalStep = step;
    _guiltyObjects = guilty;
}

void SVMoveDecision::setDecisionWithoutGuiltyObjects(NSUInteger type) {
    if (type <= _type)
        return;
    _type = type;
    _additionalStep = 0;
    // No list, rather than an empty one, says that the destination or the selection as a whole is
    // the reason, not particular objects.
    _guiltyObjects.reset();
}

void SVMoveDecision::setFilteredModernSourceObjects(const Objects& filtered) {
    // The same members in another order keep the screening already done. If one of three sources
    // is dropped, the two left have to be screened again, because the lists still describe three.
    if (_filtered && sameMembers(*_filtered, filtered))
        return;
    _filtered = filtered;
    _hasSanitizedAndScreened = false;
}

// Sorts the input, fixes the destination, then judges. The accounts come first because a Prevent
// there makes the other checks needless. Sources of neither store are passed over without a
// verdict of their own.
void SVMoveDecision::decide(const Objects& sources, const std::shared_ptr<NSObject>& destination) {
    Objects modern, html;
    for (auto& source : sources) {
        if (isValidModernSourceObject(source))
            modern.push_back(source);
        else if (isValidHTMLSourceObject(source))
            html.push_back(source);
    }
    // Left unset when there are none: the tests below take a set value to mean that such sources
    // exist, and the checks dereference it without asking.
    if (!modern.empty())
        _modernSourceObjects = modern;
    if (!html.empty()) {
        _htmlSourceObjects = html;
        for (auto& source : html)
            addUnique(_accountsOfHTMLSourceObjects, htmlAccountForObject(source));
    }
    if (isValidModernDestinationObject(destination))
        _modernDestination = std::dynamic_pointer_cast<SVCloudSyncingObject>(destination);
    else if (isValidHTMLDestinationObject(destination))
        _htmlDestinationFolder = as<NFFolder>(destination);

    makeAccountDecision();

    if (_type < SVMoveDecisionTypePrevent) {
        if (_modernDestination) {
            // With sources from both stores both checks run. The second can raise the verdict of
            // the first but not lower it.
            if (_modernSourceObjects)
                makeDecisionForMovingModernObjectsToModernDestination();
            if (_htmlSourceObjects)
                makeDecisionForMovingHTMLObjectsToModernDestination();
            if (!_modernSourceObjects && !_htmlSourceObjects)
                setDecisionWithoutGuiltyObjects(SVMoveDecisionTypePrevent);
        } else if (_htmlDestinationFolder) {
            if (_modernSourceObjects)
                makeDecisionForMovingModernObjectsToHTMLDestination();
            if (_htmlSourceObjects)
                makeDecisionForMovingHTMLObjectsToHTMLDestination();
            if (!_modernSourceObjects && !_htmlSourceObjects)
                setDecisionWithoutGuiltyObjects(SVMoveDecisionTypePrevent);
        } else {
            setDecisionWithoutGuiltyObjects(SVMoveDecisionTypePrevent);
        }
    }

    // Reached with the flag down when the filter dropped every source, for the check then returns
    // before screening again. Say a locked note is dropped on the folder it is in: the filtered
    // list is empty and the move prevented, and the locked list is filled here from the sources
    // themselves, without looking into folders.
    if (!_hasSanitizedAndScreened) {
        _lockedObjectInSource.clear();
        for (auto& source : modern) {
            auto object = std::dynamic_pointer_cast<SVCloudSyncingObject>(source);
            if (object && object->isPasswordProtected()) {
                SVOrganizingMoveLog().error(
                    "locked notes exist in sourceObject, but we failed to sanitize and screen.");
                _lockedObjectInSource.push_back(source);
            }
        }
    }
    // These lists hold the notes that were selected themselves; notes inside a selected folder are
    // not in them.
    for (auto& source : modern) {
        if (as<SVNote>(source))
            _modernNotes.push_back(source);
    }
    for (auto& source : html) {
        if (as<NFNote>(source))
            _htmlNotes.push_back(source);
    }
}

void SVMoveDecision::makeAccountDecision() {
    // Fills _accountsOfModernSourceObjects, read just below. No filter has been set at this point,
    // so the accounts are those of the whole modern selection, including sources that a later
    // check drops because they would not move.
    sanitizeAndScreenTheFilteredModernSourceObjectsIfNecessary();
    Objects managedModern, unmanagedModern, managedHTML, unmanagedHTML, preventingHTML;
    for (auto& account : _accountsOfModernSourceObjects)
        (account->isManaged() ? managedModern : unmanagedModern).push_back(account);
    for (auto& object : _accountsOfHTMLSourceObjects) {
        auto account = std::dynamic_pointer_cast<SVLegacyAccount>(object);
        if (!account)
            continue;
        (account->isManaged() ? managedHTML : unmanagedHTML).push_back(object);
        // A separate question from being managed, so one account can be in two of the lists.
        if (account->preventMovingNotesToOtherAccounts())
            preventingHTML.push_back(object);
    }
    auto modernAccount = modernDestinationAccount();
    auto htmlAccount = _htmlDestinationFolder ? _htmlDestinationFolder->account() : nullptr;
    const bool destinationManaged =
        (modernAccount && modernAccount->isManaged()) || (htmlAccount && htmlAccount->isManaged());
    // The first rule that applies ends the chain, and the objects named are accounts, not notes. A
    // destination without an account counts as unmanaged. With managed to unmanaged disallowed,
    // sources from a managed account M and an unmanaged account U going to U give Prevent with M
    // alone.
    if (!_allowsManagedToUnmanagedMove && !(managedModern.empty() && managedHTML.empty()) &&
        !destinationManaged) {
        setDecision(SVMoveDecisionTypePrevent, concatenated({&managedModern, &managedHTML}));
    } else if (!_allowsUnmanagedToManagedMove && !(unmanagedModern.empty() && unmanagedHTML.empty()) &&
               destinationManaged) {
        setDecision(SVMoveDecisionTypePrevent, concatenated({&unmanagedModern, &unmanagedHTML}));
    } else if (!preventingHTML.empty()) {
        // A modern destination lies outside every legacy account, so an account that forbids
        // moving out is violated by any such move.
        if (modernAccount) {
            setDecision(SVMoveDecisionTypePrevent, preventingHTML);
        } else if (_htmlDestinationFolder) {
            // Such an account may still move notes within itself. That holds for one account at
            // the most: with two of them in the selection, the notes of at least one would leave.
            const bool withinThatAccount =
                preventingHTML.size() == 1 && htmlAccount && preventingHTML.front() == htmlAccount;
            if (!withinThatAccount)
                setDecision(SVMoveDecisionTypePrevent, preventingHTML);
        }
    }
}

// Fills the lists that the checks read, from the filtered sources, and does nothing if they are up
// to date. setFilteredModernSourceObjects takes the flag down, so after a new filter this must run
// before a list is read.
void SVMoveDecision::sanitizeAndScreenTheFilteredModernSourceObjectsIfNecessary() {
    if (!_filtered) {
        SVOrganizingMoveLog().error(
            "filteredModernSourceObjects isn't set before entering "
            "_sanitizeAndScreenTheFilteredModernSourceObjectsIfNecessary. Setting it to be "
            "self.modernSourceObjects");
        _filtered = _modernSourceObjects.value_or(Objects{});
        _hasSanitizedAndScreened = false;
    }
    if (_hasSanitizedAndScreened)
        return;
    _modernFoldersInSource.clear();
    _sanitized.clear();
    // Each object once, in the order first met, told by a set: a folder of thousands of notes
    // (or a deep chain of folders) costs its objects, not their number squared.
    std::unordered_set<const NSObject*> sanitized;
    auto addSanitized = [&](const std::shared_ptr<NSObject>& object) {
        if (object && sanitized.insert(object.get()).second)
            _sanitized.push_back(object);
    };
    for (auto& object : *_filtered) {
        auto folder = as<SVFolder>(object);
        if (folder)
            _modernFoldersInSource.push_back(object);
        // A private folder with visible content is replaced by that content. An empty one, or a
        // shared one, stands for itself. The folder stays in _modernFoldersInSource in either
        // case, where the checks on depth and on folders find it.
        if (folder && !folder->isSharedViaSkyvault() &&
            (folder->visibleNotesCount() != 0 || visibleChildrenCount(*folder) != 0)) {
            for (auto& inner : objectsForMakingDecisionForNonSharedFolder(folder))
                addSanitized(inner);
        } else {
            addSanitized(object);
        }
    }
    // Emptied first because a second run, after a filter, would otherwise add to what the first
    // one found.
    _accountsOfModernSourceObjects.clear();
    _lockedObjectInSource.clear();
    _privateModernNoteWithAttachmentsInSource.clear();
    _ownedSharedRootObjectsInSource.clear();
    _joinedSharedRootObjectsInSource.clear();
    _readWriteSharedSubObjectsInSource.clear();
    _readOnlySharedSubObjectsInSource.clear();
    for (auto& object : _sanitized) {
        if (auto account = accountForObject(object);
            account && std::find(_accountsOfModernSourceObjects.begin(), _accountsOfModernSourceObjects.end(),
                                 account) == _accountsOfModernSourceObjects.end())
            _accountsOfModernSourceObjects.push_back(account);
        auto synced = std::dynamic_pointer_cast<SVCloudSyncingObject>(object);
        if (!synced)
            continue;
        // Each object lands in one list at the most, and the lock is asked first: a locked note
        // inside a share is listed as locked, not as shared. Next come private notes, listed if
        // they have visible attachments, then roots of shares by owner, then objects inside a
        // share by whether they are read-only.
        if (synced->isPasswordProtected()) {
            _lockedObjectInSource.push_back(object);
        } else if (!synced->isSharedViaSkyvault()) {
            auto note = as<SVNote>(object);
            if (note && !note->visibleAttachments().empty())
                _privateModernNoteWithAttachmentsInSource.push_back(object);
        } else if (synced->isSharedRootObject()) {
            (synced->isOwnedByCurrentUser() ? _ownedSharedRootObjectsInSource
                                            : _joinedSharedRootObjectsInSource)
                .push_back(object);
        } else {
            (synced->isSharedReadOnly() ? _readOnlySharedSubObjectsInSource
                                        : _readWriteSharedSubObjectsInSource)
                .push_back(object);
        }
    }
    // Put together after the loop, since it copies the four lists as they stand.
    _sharedObjectsInSource =
        concatenated({&_ownedSharedRootObjectsInSource, &_joinedSharedRootObjectsInSource,
                      &_readWriteSharedSubObjectsInSource, &_readOnlySharedSubObjectsInSource});
    _hasSanitizedAndScreened = true;
}

bool SVMoveDecision::isFixedFolder(const SVFolder& folder) {
    return folder.isTrashFolder() || folder.isDefaultFolderForAccount() || folder.isScrapleafFolder();
}

// A nil destination is the top level and passes the second test. Both the decision and
// undoablyMoveFolder ask this, so what the decision lets through is not refused on this ground
// when the move is carried out.
bool SVMoveDecision::mayMoveFolderInto(const SVFolder& folder, const SVFolder* destinationFolder) {
    return !isFixedFolder(folder) && !(destinationFolder && destinationFolder->isTrashFolder());
}

// Adds the depth of the destination to the longest way down inside the folders. With a limit of 5,
// say, and a destination at depth 2, a folder with a distance of 2 gives 4 and fits, while one
// with 3 gives 5 and is too deep. The top level, a nil destination, does not exceed the limit.
bool SVMoveDecision::exceedsFolderDepthLimit(const std::vector<std::shared_ptr<SVFolder>>& folders,
                                             const SVFolder* destinationFolder) {
    return !folders.empty() && destinationFolder &&
           destinationFolder->depth() + maximumDistanceToLeafFolderOfFolders(folders) >= folderDepthLimit();
}

// Works in three stages. First come destinations that take nothing and folders that may not go
// there; then sources that would stay where they are get dropped; then the rest is screened and
// one reason picked. Each stage needs the verdict still to be Allow.
void SVMoveDecision::makeDecisionForMovingModernObjectsToModernDestination() {
    if (!shouldContinueDecisionMaking())
        return;
    auto destinationFolder = modernDestinationFolder();
    const auto& sources = *_modernSourceObjects;
    auto destinationAccount = modernDestinationAccount();
    // A deleted destination takes nothing: what went there would live on, hidden.
    if ((destinationFolder && destinationFolder->destinationRefusal() == SVDestinationRefusal::deleted) ||
        (destinationAccount && !destinationAccount->canMoveAddOrDeleteContents())) {
        setDecisionWithoutGuiltyObjects(SVMoveDecisionTypePrevent);
    } else if (destinationFolder &&
               (destinationFolder->isSharedReadOnly() || destinationFolder->isSmartNonScrapleafFolder())) {
        // The Scrapleaf folder is let through although other smart folders are not; the last
        // branches of this method deal with it.
        setDecisionWithoutGuiltyObjects(SVMoveDecisionTypePrevent);
    } else {
        for (auto& source : sources) {
            auto folder = as<SVFolder>(source);
            if (!folder)
                continue;
            // A folder may not go below itself, a smart folder fits at the top level alone, and
            // the fixed folders stay. The first offender ends the loop, as a second Prevent would
            // not be recorded anyway.
            if ((destinationFolder && destinationFolder->isDescendantOfFolder(*folder)) ||
                (folder->isSmartFolder() && destinationFolder) ||
                !mayMoveFolderInto(*folder, destinationFolder.get())) {
                setDecision(SVMoveDecisionTypePrevent, Objects{source});
                break;
            }
        }
    }

    if (_type == SVMoveDecisionTypeAllow) {
        const std::string destinationIdentifier = _modernDestination->identifier();
        Objects filtered;
        for (auto& source : sources) {
            auto synced = std::dynamic_pointer_cast<SVCloudSyncingObject>(source);
            // Dropping an object on itself is no move. With the other sources left, the move goes
            // on without it.
            if (synced->identifier() == destinationIdentifier)
                continue;
            // A note already in the destination is dropped from the move. A scrapleaf note is
            // kept, though: dropping it on the folder it is stored in takes it out of Scrapleaf,
            // which is a change. The account is compared as well, so the same folder identifier in
            // another account does not count as the same place.
            if (auto note = as<SVNote>(source)) {
                auto folder = note->folder();
                if (folder && folder->identifier() == destinationIdentifier &&
                    note->account() == destinationAccount && !note->isScrapleaf())
                    continue;
            }
            filtered.push_back(source);
        }
        setFilteredModernSourceObjects(filtered);
        // Nothing would move, so there is nothing to allow and no object to name.
        if (filtered.empty())
            setDecisionWithoutGuiltyObjects(SVMoveDecisionTypePrevent);
    }
    if (_type != SVMoveDecisionTypeAllow)
        return;
    // Screens again if the filter dropped something; the lists used below must describe the
    // filtered sources, not the whole selection.
    sanitizeAndScreenTheFilteredModernSourceObjectsIfNecessary();

    // The shared objects that do not come from the share the destination belongs to. An object
    // belongs if its parent is the root of that share or lies below it. A root of another share
    // counts as outside when its own parent is not in this one. For an unshared destination the
    // list stays empty.
    Objects outsideShare;
    if (auto root = destinationFolder ? rootSharingFolder(*destinationFolder) : nullptr) {
        for (auto& object : _sanitized) {
            auto synced = std::dynamic_pointer_cast<SVCloudSyncingObject>(object);
            if (!synced || !synced->isSharedViaSkyvault())
                continue;
            auto parent = std::dynamic_pointer_cast<SVFolder>(synced->parentCloudObject());
            if (!parent || !parent->isSharedViaSkyvault() ||
                (parent->identifier() != root->identifier() && !parent->isDescendantOfFolder(*root)))
                outsideShare.push_back(object);
        }
    }
    const std::string destinationAccountIdentifier =
        destinationAccount ? destinationAccount->identifier() : "";
    bool sharedToOtherAccount = false;
    if (!_sharedObjectsInSource.empty()) {
        // With one account, all shared objects are in it and one comparison is enough. With
        // several, the account of each shared object has to be looked at: a shared note of account
        // A and a private one of account B, both going to A, give false, because the shared one
        // stays at home.
        if (_accountsOfModernSourceObjects.size() == 1) {
            sharedToOtherAccount =
                _accountsOfModernSourceObjects.front()->identifier() != destinationAccountIdentifier;
        } else if (_accountsOfModernSourceObjects.size() >= 2) {
            for (auto& shared : _sharedObjectsInSource) {
                auto account = accountForObject(shared);
                if (account && account->identifier() != destinationAccountIdentifier)
                    sharedToOtherAccount = true;
            }
        }
    }
    Objects scrapleafNotes, otherNotes;
    for (auto& object : _sanitized) {
        if (auto note = as<SVNote>(object))
            (note->isScrapleaf() ? scrapleafNotes : otherNotes).push_back(object);
    }
    std::vector<std::shared_ptr<SVFolder>> folders;
    for (auto& object : _modernFoldersInSource)
        folders.push_back(as<SVFolder>(object));
    const bool destinationShared = destinationFolder && destinationFolder->isSharedViaSkyvault();

    // One branch is taken, so the order is the order of importance. Depth comes first; then what
    // may not leave its share or account, then what needs an additional step. If none applies, the
    // verdict stays Allow.
    if (exceedsFolderDepthLimit(folders, destinationFolder.get())) {
        setDecision(SVMoveDecisionTypePreventWithAdditionalStep, SVMoveDecisionAdditionalStepFolderDepthLimit,
                    Objects{destinationFolder});
    } else if (!_readOnlySharedSubObjectsInSource.empty()) {
        // Objects in a share that the user may only read can be neither copied out and deleted nor
        // moved inside it, so the destination is not asked.
        setDecision(SVMoveDecisionTypePrevent, _readOnlySharedSubObjectsInSource);
    } else if (sharedToOtherAccount) {
        setDecision(SVMoveDecisionTypePreventWithAdditionalStep,
                    SVMoveDecisionAdditionalStepSharedObjectsToOtherAccount, _sharedObjectsInSource);
    } else if (!destinationShared && !_readWriteSharedSubObjectsInSource.empty()) {
        // Leaving the share is possible, but it changes who can see the objects, hence the
        // additional step.
        setDecision(SVMoveDecisionTypeAllowWithAdditionalStep, SVMoveDecisionAdditionalStepSharingChanges,
                    _readWriteSharedSubObjectsInSource);
    } else if (destinationShared) {
        // Locked objects, and shares joined from someone else, cannot go into a shared folder.
        // Objects from outside this share need a step. A move within the share, or of an unlocked
        // private note into it, stays Allow.
        if (!_lockedObjectInSource.empty() || !_joinedSharedRootObjectsInSource.empty())
            setDecision(SVMoveDecisionTypePreventWithAdditionalStep,
                        SVMoveDecisionAdditionalStepLockedOrJoinedObjectsToSharedFolder,
                        concatenated({&_lockedObjectInSource, &_joinedSharedRootObjectsInSource}));
        else if (!outsideShare.empty())
            setDecision(SVMoveDecisionTypeAllowWithAdditionalStep, SVMoveDecisionAdditionalStepSharingChanges,
                        outsideShare);
    } else if (!(destinationFolder && destinationFolder->isScrapleafFolder())) {
        // Here the destination is private and no object inside a share is left. A locked note is
        // no obstacle, and just scrapleaf notes need a step, as they stop being that.
        if (!scrapleafNotes.empty())
            setDecision(SVMoveDecisionTypeAllowWithAdditionalStep,
                        SVMoveDecisionAdditionalStepScrapleafNotesOutOfScrapleafFolder, scrapleafNotes);
    } else if (!_lockedObjectInSource.empty()) {
        // The destination is the Scrapleaf folder from here on. It takes no locked notes, and this
        // comes before the step for ordinary notes so that a mix of both is prevented.
        setDecision(SVMoveDecisionTypePrevent, _lockedObjectInSource);
    } else if (!otherNotes.empty()) {
        setDecision(SVMoveDecisionTypeAllowWithAdditionalStep,
                    SVMoveDecisionAdditionalStepNotesIntoScrapleafFolder, otherNotes);
    } else if (!folders.empty()) {
        setDecision(SVMoveDecisionTypePrevent, _modernFoldersInSource);
    }
}

void SVMoveDecision::makeDecisionForMovingModernObjectsToHTMLDestination() {
    if (!shouldContinueDecisionMaking())
        return;
    // Nothing is filtered out for this destination. The account check has already screened the
    // same list, so the screening below is normally not repeated.
    setFilteredModernSourceObjects(*_modernSourceObjects);
    sanitizeAndScreenTheFilteredModernSourceObjectsIfNecessary();
    if (!_modernFoldersInSource.empty())
        setDecision(SVMoveDecisionTypePrevent, _modernFoldersInSource);
    else if (!_lockedObjectInSource.empty())
        setDecision(SVMoveDecisionTypePreventWithAdditionalStep,
                    SVMoveDecisionAdditionalStepLockedNotesToHTMLDestination, _lockedObjectInSource);
    else if (!_sharedObjectsInSource.empty())
        setDecision(SVMoveDecisionTypePreventWithAdditionalStep,
                    SVMoveDecisionAdditionalStepSharedObjectsToOtherAccount, _sharedObjectsInSource);
    else if (!_privateModernNoteWithAttachmentsInSource.empty())
        setDecision(SVMoveDecisionTypeAllowWithAdditionalStep,
                    SVMoveDecisionAdditionalStepPrivateNotesWithAttachmentsToHTMLDestination,
                    _privateModernNoteWithAttachmentsInSource);
}

// Looks at the destination alone, not at the sources. Unlike for modern sources, the Scrapleaf
// folder is refused along with the other smart folders. The top level of an account has no folder
// and passes.
void SVMoveDecision::makeDecisionForMovingHTMLObjectsToModernDestination() {
    if (!shouldContinueDecisionMaking())
        return;
    auto destinationFolder = modernDestinationFolder();
    if (destinationFolder && (destinationFolder->isSharedReadOnly() || destinationFolder->isSmartFolder() ||
                              destinationFolder->isScrapleafFolder()))
        setDecisionWithoutGuiltyObjects(SVMoveDecisionTypePrevent);
}

void SVMoveDecision::makeDecisionForMovingHTMLObjectsToHTMLDestination() {
    if (!shouldContinueDecisionMaking())
        return;
    auto destination = _htmlDestinationFolder;
    // Tells whether a source would change its place: not the destination itself, nor a note or
    // folder already directly in it, nor a folder that the destination lies inside.
    auto wouldMove = [&](const std::shared_ptr<NSObject>& source) {
        if (source == destination)
            return false;
        if (auto note = as<NFNote>(source))
            return note->folder() != destination;
        if (auto folder = as<NFFolder>(source)) {
            if (folder->parent() == destination)
                return false;
            if (destination->isDescendantOfFolder(*folder))
                return false;
        }
        return true;
    };
    // One source that would move is enough to leave the verdict as it is. With one note already in
    // the destination and another elsewhere the move is not prevented here; with the first one
    // alone it is.
    if (std::none_of(_htmlSourceObjects->begin(), _htmlSourceObjects->end(), wouldMove))
        setDecisionWithoutGuiltyObjects(SVMoveDecisionTypePrevent);
}
