#include "velloe_shared/SVCloudSyncingObject.h"
#include "coredata/NSEntityDescription.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectID.h"
#include "coredata/NSPredicate.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSBundle.h"
#include "foundation/NSJSON.h"
#include "foundation/NSJSONValue.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSStringFormat.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVJSONCursor.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVParentWalk.h"
#include "velloe_shared/SVStoreDamage.h"
#include "velloe_shared/SVStoreNotifications.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"
#include <algorithm>
#include <fmt/format.h>
#include <list>
#include <mutex>
#include <set>
#include <unordered_set>

using json = NSJSONValue;
namespace K = SVNoteStoreKey;

// --- support -------------------------------------------------------------------------------------

std::string SVStoreSupport::newIdentifier() {
    return NSUUID().UUIDString();
}

std::vector<std::shared_ptr<NSManagedObject>>
SVStoreSupport::fetch(NSManagedObjectContext& context, const std::string& entityName,
                      const std::shared_ptr<NSPredicate>& predicate,
                      const std::vector<NSSortDescriptor>& sortDescriptors, NSUInteger fetchLimit,
                      const std::vector<std::string>& propertiesToFetch) {
    NSFetchRequest request(entityName);
    request.setPredicate(predicate);
    request.setSortDescriptors(sortDescriptors);
    request.setFetchLimit(fetchLimit);
    request.setPropertiesToFetch(propertiesToFetch);
    auto result = context.executeFetchRequest(request);
    if (!result) {
        coreDataLog().error("Fetch of %@ failed: %@", entityName, result.error().description());
        return {};
    }
    return std::move(*result);
}

namespace {

// Stored lists written by other clients: malformed or too deeply nested text reads as nothing.
json parseStoredList(const NSData& data) {
    auto list = json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.length()));
    return list ? std::move(*list) : json();
}

// Stored lists are written with their records' keys in byte order, as they always were.
std::string storedText(const json& value) {
    return value.dump(NSJSONWriteOptions{.sortedKeys = true});
}

} // namespace

const SVLog& SVStoreSupport::coreDataLog() {
    return SVLog::coreData();
}

std::vector<std::string> SVStoreSupport::decodeIdentifierList(const std::optional<NSData>& data) {
    std::vector<std::string> identifiers;
    if (!data || data->empty())
        return identifiers;
    json list = parseStoredList(*data);
    if (!list.isArray())
        return identifiers;
    for (const auto& item : list) {
        if (item.isString())
            identifiers.push_back(item.get<std::string>());
    }
    return identifiers;
}

NSData SVStoreSupport::encodeIdentifierList(const std::vector<std::string>& identifiers) {
    return NSData::fromString(storedText(json(identifiers)));
}

void SVStoreSupport::post(const std::string& name, const NSAny& object) {
    NSNotificationCenter::defaultCenter()->postNotificationName(name, object);
}

// --- identity and dates ----------------------------------------------------------------------------

void SVCloudSyncingObject::awakeFromInsert() {
    NSManagedObject::awakeFromInsert();
    if (!stringValueForKey(K::identifier))
        setValue(SVStoreSupport::newIdentifier(), K::identifier);
    NSDate now = NSDate::now();
    if (!dateValueForKey(K::creationDate))
        setValue(now, K::creationDate);
    if (!dateValueForKey(K::modificationDate))
        setValue(now, K::modificationDate);
}

std::string SVCloudSyncingObject::identifier() const {
    return stringValueForKey(K::identifier).value_or("");
}
void SVCloudSyncingObject::setIdentifier(const std::string& identifier) {
    setValue(identifier, K::identifier);
}

std::optional<NSDate> SVCloudSyncingObject::creationDate() const {
    return dateValueForKey(K::creationDate);
}
void SVCloudSyncingObject::setCreationDate(std::optional<NSDate> date) {
    SVStoreSupport::setOptionalDate(*this, K::creationDate, date);
}
std::optional<NSDate> SVCloudSyncingObject::modificationDate() const {
    return dateValueForKey(K::modificationDate);
}
void SVCloudSyncingObject::setModificationDate(std::optional<NSDate> date) {
    SVStoreSupport::setOptionalDate(*this, K::modificationDate, date);
}

void SVCloudSyncingObject::updateChangeCount() {
    setValue(changeCount() + 1, K::changeCount);
}
int64_t SVCloudSyncingObject::changeCount() const {
    return integerValueForKey(K::changeCount);
}

// --- deletion marks -----------------------------------------------------------------------------------

bool SVCloudSyncingObject::markedForDeletion() const {
    return boolValueForKey(K::markedForDeletion);
}
void SVCloudSyncingObject::setMarkedForDeletion(bool marked) {
    SVStoreSupport::setValueIfChanged(*this, K::markedForDeletion, NSAny(marked));
}
void SVCloudSyncingObject::markForDeletion() {
    setMarkedForDeletion(true);
    updateChangeCount();
}
void SVCloudSyncingObject::unmarkForDeletion() {
    setMarkedForDeletion(false);
    updateChangeCount();
}
bool SVCloudSyncingObject::isMarkedForDeletionIncludingAncestors() const {
    if (markedForDeletion())
        return true;
    for (auto& ancestor : ancestorCloudObjects()) {
        if (ancestor->markedForDeletion())
            return true;
    }
    return isAccountMarkedForDeletion();
}
bool SVCloudSyncingObject::isAccountMarkedForDeletion() const {
    auto account = cloudAccount();
    return account && account.get() != this && account->markedForDeletion();
}
bool SVCloudSyncingObject::needsInitialFetchFromCloud() const {
    return boolValueForKey(K::needsInitialFetchFromCloud);
}
void SVCloudSyncingObject::setNeedsInitialFetchFromCloud(bool needs) {
    setValue(needs, K::needsInitialFetchFromCloud);
}

std::vector<std::shared_ptr<SVCloudSyncingObject>> SVCloudSyncingObject::ancestorCloudObjects() const {
    return SVParentChain<SVCloudSyncingObject>(
        *this, [](const SVCloudSyncingObject& object) { return object.parentCloudObject(); },
        [](const SVCloudSyncingObject& object) { return object.identifier(); },
        [](const SVCloudSyncingObject& object) {
            const auto* folder = dynamic_cast<const SVFolder*>(&object);
            return folder ? folder->localizedTitle() : object.identifier();
        });
}

// --- sharing ------------------------------------------------------------------------------------------

bool SVCloudSyncingObject::isSharedRootObject() const {
    return boolValueForKey(K::isSharedRoot);
}
void SVCloudSyncingObject::setSharedRootObject(bool isRoot) {
    setValue(isRoot, K::isSharedRoot);
}

std::shared_ptr<SVCloudSyncingObject> SVCloudSyncingObject::sharedRootObject() const {
    if (isSharedRootObject())
        return std::const_pointer_cast<SVCloudSyncingObject>(self<SVCloudSyncingObject>());
    auto walkUp = [this]() -> std::shared_ptr<SVCloudSyncingObject> {
        for (auto& ancestor : ancestorCloudObjects()) {
            if (ancestor->isSharedRootObject())
                return ancestor;
        }
        return nullptr;
    };
    if (auto* reading = SVFolder::LoopReading::current())
        return reading->sharedRootOf(*this, walkUp);
    return walkUp();
}

bool SVCloudSyncingObject::isSharedViaSharedFolder() const {
    auto root = sharedRootObject();
    return root && root.get() != this;
}

std::string SVCloudSyncingObject::ownerUserRecordName() const {
    return ownerUserRecordNameUnder(sharedRootObject().get());
}
std::string SVCloudSyncingObject::ownerUserRecordNameUnder(const SVCloudSyncingObject* root) const {
    const SVCloudSyncingObject& holder = root ? *root : *this;
    return holder.stringValueForKey(K::ownerUserRecordName).value_or("");
}
void SVCloudSyncingObject::setOwnerUserRecordName(const std::string& name) {
    SVStoreSupport::setOptionalString(*this, K::ownerUserRecordName,
                                      name.empty() ? std::nullopt : std::optional<std::string>(name));
}

bool SVCloudSyncingObject::isOwnedByCurrentUser() const {
    return isOwnedByCurrentUserUnder(sharedRootObject().get());
}
bool SVCloudSyncingObject::isOwnedByCurrentUserUnder(const SVCloudSyncingObject* root) const {
    std::string owner = ownerUserRecordNameUnder(root);
    if (owner.empty())
        return true;
    auto account = cloudAccount();
    return account && account->userRecordName() == owner;
}

bool SVCloudSyncingObject::isSharedReadOnly() const {
    return isSharedReadOnlyUnder(sharedRootObject().get());
}
bool SVCloudSyncingObject::isSharedReadOnlyUnder(const SVCloudSyncingObject* root) const {
    if (!root || isOwnedByCurrentUserUnder(root))
        return false;
    return root->boolValueForKey(K::sharedReadOnly);
}
void SVCloudSyncingObject::setSharedReadOnly(bool readOnly) {
    setValue(readOnly, K::sharedReadOnly);
}

std::vector<SVShareParticipant> SVCloudSyncingObject::shareParticipants() const {
    std::vector<SVShareParticipant> result;
    auto data = dataValueForKey(K::shareParticipantsData);
    if (!data)
        return result;
    json list = parseStoredList(*data);
    if (!list.isArray())
        return result;
    // Written by other clients: each field is read only when it has its type; a record with a
    // field of another type is skipped, never taken half.
    auto text = [](const json& item, const char* key, std::string& into) {
        const json* found = item.find(key);
        if (!found || found->isNull())
            return true;
        if (!found->isString())
            return false;
        into = found->string();
        return true;
    };
    auto flag = [](const json& item, const char* key, bool& into) {
        const json* found = item.find(key);
        if (!found || found->isNull())
            return true;
        if (!found->isBoolean())
            return false;
        into = found->get<bool>();
        return true;
    };
    for (const auto& item : list) {
        SVShareParticipant participant;
        bool readable =
            item.isObject() && item.contains("userID") && item["userID"].isString() &&
            text(item, "userID", participant.userID) && text(item, "givenName", participant.givenName) &&
            text(item, "familyName", participant.familyName) && flag(item, "isOwner", participant.isOwner) &&
            flag(item, "readOnly", participant.readOnly);
        if (!readable) {
            SVStoreSupport::coreDataLog().error(
                "Skipping a share participant record that cannot be read {object: %@}",
                shortLoggingDescription());
            continue;
        }
        result.push_back(std::move(participant));
    }
    return result;
}

void SVCloudSyncingObject::setShareParticipants(const std::vector<SVShareParticipant>& participants) {
    json list = json::array();
    for (const auto& participant : participants) {
        list.push_back(json{{"userID", participant.userID},
                            {"givenName", participant.givenName},
                            {"familyName", participant.familyName},
                            {"isOwner", participant.isOwner},
                            {"readOnly", participant.readOnly}});
    }
    setValue(NSData::fromString(storedText(list)), K::shareParticipantsData);
}

std::optional<SVShareParticipant>
SVCloudSyncingObject::participantForUserID(const std::string& userID) const {
    auto root = sharedRootObject();
    if (!root)
        return std::nullopt;
    for (auto& participant : root->shareParticipants()) {
        if (participant.userID == userID)
            return participant;
    }
    return std::nullopt;
}

namespace {

std::string displayName(const SVShareParticipant& participant) {
    std::string name = participant.givenName;
    if (!participant.familyName.empty()) {
        if (!name.empty())
            name += " ";
        name += participant.familyName;
    }
    return name;
}

} // namespace

std::optional<std::string> SVCloudSyncingObject::shareDescription() const {
    auto root = sharedRootObject();
    if (!root)
        return std::nullopt;
    auto participants = root->shareParticipants();
    if (!isOwnedByCurrentUser()) {
        std::string owner = ownerUserRecordName();
        for (auto& participant : participants) {
            if ((participant.isOwner || participant.userID == owner) && !displayName(participant).empty()) {
                return NSStringWithFormat(NSLocalizedString("Shared by %@"), displayName(participant));
            }
        }
        return NSLocalizedString("Shared");
    }
    std::vector<SVShareParticipant> others;
    auto account = cloudAccount();
    std::string me = account ? account->userRecordName() : std::string();
    for (auto& participant : participants) {
        if (participant.isOwner || (!me.empty() && participant.userID == me))
            continue;
        others.push_back(participant);
    }
    if (others.empty())
        return NSLocalizedString("Shared");
    if (others.size() == 1 && !displayName(others.front()).empty()) {
        return NSStringWithFormat(NSLocalizedString("Shared with %@"), displayName(others.front()));
    }
    return NSStringWithFormat(NSLocalizedString("Shared with %lu people"),
                              static_cast<uint64_t>(others.size()));
}

// --- activity records ------------------------------------------------------------------------------------

namespace {
void writePendingActivityRecords(SVCloudSyncingObject& object);
void forgetPendingActivityRecords(const SVCloudSyncingObject& object);
} // namespace

std::optional<NSData> SVCloudSyncingObject::activityEventsData() const {
    // Records added lately are written into the bytes when they are first read (or saved).
    writePendingActivityRecords(const_cast<SVCloudSyncingObject&>(*this));
    return dataValueForKey(K::activityEventsData);
}

void SVCloudSyncingObject::setActivityEventsData(std::optional<NSData> data) {
    forgetPendingActivityRecords(*this);
    SVStoreSupport::setOptionalData(*this, K::activityEventsData, std::move(data));
    _persistedActivityEventsStorage = NSAny();
    _checklistItemToActivityEventsStorage = NSAny();
    SVStoreSupport::post(SVCloudSyncingObjectActivityEventsDidChangeNotification,
                         NSAny(std::const_pointer_cast<SVCloudSyncingObject>(self<SVCloudSyncingObject>())));
}

namespace {

json storedActivityRecord(const SVCloudSyncingObjectActivityEvent& event) {
    json item = json::object();
    item["data"] = event.data.base64EncodedString();
    if (event.fallbackData)
        item["fallbackData"] = event.fallbackData->base64EncodedString();
    return item;
}

// A stored entry as a record; nullopt when it cannot be read.
std::optional<SVCloudSyncingObjectActivityEvent> activityRecordFromStored(const json& item) {
    if (!item.isObject() || !item.contains("data") || !item["data"].isString())
        return std::nullopt;
    auto eventData = NSData::fromBase64(item["data"].get<std::string>());
    if (!eventData)
        return std::nullopt;
    std::optional<NSData> fallback;
    if (item.contains("fallbackData") && !item["fallbackData"].isNull()) {
        if (!item["fallbackData"].isString())
            return std::nullopt;
        fallback = NSData::fromBase64(item["fallbackData"].get<std::string>());
        if (!fallback)
            return std::nullopt;
    }
    return SVCloudSyncingObjectActivityEvent(std::move(*eventData), std::move(fallback));
}

// The stored list in the one shape this program writes it, [{"data":"...","fallbackData":"..."},
// ...] (spaces anywhere, the fallback null or left out), read in one pass straight into records:
// no tree of the whole list is built, so reading a list of a million records holds the records
// and not also a parse of their text. Anything else (another key, an escape, text that is not
// Base64) stops the scan with false, and the list is read through the tree as before, which
// decides about it and says what it could not read.
class StoredRecordListScan : SVJSONCursor {
public:
    explicit StoredRecordListScan(std::string_view bytes) : SVJSONCursor(bytes) {}

    bool scan(std::vector<SVCloudSyncingObjectActivityEvent>& records) {
        return scan([&](SVCloudSyncingObjectActivityEvent&& record) {
                   records.push_back(std::move(record));
                   return true;
               }) != End::odd;
    }

    // How a scan that hands each record on ended: every record handed on, the sink asked to
    // stop, or an entry of another shape met after `handedOn()` entries.
    enum class End { whole, stopped, odd };
    template <class Sink> End scan(Sink&& sink) {
        _handedOn = 0;
        if (!take('['))
            return End::odd;
        if (take(']'))
            return atEnd() ? End::whole : End::odd;
        do {
            if (!take('{'))
                return End::odd;
            std::optional<NSData> data, fallback;
            bool sawData = false, sawFallback = false;
            do {
                std::string_view name;
                if (!rawString(name) || !take(':'))
                    return End::odd;
                const bool isData = name == "data";
                if (!isData && name != "fallbackData")
                    return End::odd;
                bool& seen = isData ? sawData : sawFallback;
                if (seen)
                    return End::odd;
                seen = true;
                std::string_view text;
                if (!isData && takeNull())
                    continue;
                if (!rawString(text))
                    return End::odd;
                auto decoded = NSData::fromBase64(text);
                if (!decoded)
                    return End::odd;
                (isData ? data : fallback) = std::move(*decoded);
            } while (take(','));
            if (!take('}') || !data)
                return End::odd;
            ++_handedOn;
            if (!sink(SVCloudSyncingObjectActivityEvent(std::move(*data), std::move(fallback))))
                return End::stopped;
        } while (take(','));
        return take(']') && atEnd() ? End::whole : End::odd;
    }
    size_t handedOn() const { return _handedOn; }

private:
    size_t _handedOn = 0;
};

// Lists of records read or written lately, by their stored bytes: the same bytes always read as
// the same records, so reading an unchanged list (or one just appended to) parses nothing again.
// A few lists are kept, the least recently used dropped.
class StoredRecordLists {
public:
    using Records = std::vector<SVCloudSyncingObjectActivityEvent>;

    std::optional<Records> find(const NSData& data) {
        std::lock_guard lock(_mutex);
        for (auto it = _lists.begin(); it != _lists.end(); ++it) {
            if (it->first == data) {
                _lists.splice(_lists.begin(), _lists, it);
                return _lists.front().second;
            }
        }
        return std::nullopt;
    }
    // A long list is not kept twice over (its bytes and its records beside the object's):
    // reading it again costs one pass over it, keeping it would cost its size in memory.
    static bool keeps(size_t length) { return length <= kLongestKept; }
    void remember(const NSData& data, Records records) {
        if (!keeps(data.length()))
            return;
        std::lock_guard lock(_mutex);
        _lists.emplace_front(data, std::move(records));
        if (_lists.size() > kLimit)
            _lists.pop_back();
    }

private:
    static constexpr size_t kLimit = 8;
    static constexpr size_t kLongestKept = size_t{4} << 20;
    std::mutex _mutex;
    std::list<std::pair<NSData, Records>> _lists;
};

StoredRecordLists& storedRecordLists() {
    static auto* lists = new StoredRecordLists(); // read from any context's queue until exit
    return *lists;
}

// Whether a stored entry holds the record. Entries are written only in the canonical form of
// storedActivityRecord, so the texts are compared without decoding every entry.
bool storedEntryHolds(const json& item, const json& canonical) {
    if (!item.isObject())
        return false;
    const json* data = item.find("data");
    if (!data || *data != canonical["data"])
        return false;
    const json* fallback = item.find("fallbackData");
    bool hasFallback = fallback && !fallback->isNull();
    if (!canonical.contains("fallbackData"))
        return !hasFallback;
    return hasFallback && *fallback == canonical["fallbackData"];
}

// What makes two stored entries the same record (storedEntryHolds): nullopt for an entry that
// holds no record text and so equals none.
std::optional<std::string> storedEntryKey(const json& item) {
    if (!item.isObject())
        return std::nullopt;
    const json* data = item.find("data");
    if (!data || !data->isString())
        return std::nullopt;
    std::string key = data->get<std::string>();
    const json* fallback = item.find("fallbackData");
    if (fallback && !fallback->isNull()) {
        if (!fallback->isString())
            return std::nullopt;
        key += "\n" + fallback->get<std::string>();
    }
    return key;
}

// Records added to an object's stored list and not yet written into its bytes. Adding one record
// to a share root's list of thousands would otherwise read and write the whole list each time
// (trashing the notes of a shared folder grew with the square of their number): the list is read
// once, each record is appended in memory with a hashed test for the one it may equal, and the
// bytes are written once, when they are next read or the object's context saves.
struct PendingActivityRecords {
    json list;                            // the stored entries and the added ones
    std::unordered_set<std::string> keys; // storedEntryKey of each entry
    std::optional<std::vector<SVCloudSyncingObjectActivityEvent>> records; // when known
    int64_t changeCount = 0; // the object's count after the last add
    std::weak_ptr<NSManagedObjectContext> context;
};

class PendingActivityRecordTable {
public:
    PendingActivityRecordTable() {
        // A context about to save writes its objects' pending records first (on its queue).
        _observer = NSNotificationCenter::defaultCenter()->addObserverForName(
            NSManagedObjectContextWillSaveNotification, NSAny(), nullptr, [this](const NSNotification& note) {
                auto context = note.objectAs<NSManagedObjectContext>();
                for (auto& object : objectsOf(context.get()))
                    writePendingActivityRecords(*object);
            });
    }
    std::shared_ptr<PendingActivityRecords> find(const SVCloudSyncingObject& object) {
        std::lock_guard lock(_mutex);
        auto found = _pending.find(object.weak_from_this());
        return found == _pending.end() ? nullptr : found->second;
    }
    void set(const SVCloudSyncingObject& object, std::shared_ptr<PendingActivityRecords> pending) {
        std::lock_guard lock(_mutex);
        std::erase_if(_pending, [](const auto& entry) { return entry.first.expired(); });
        _pending[object.weak_from_this()] = std::move(pending);
    }
    void erase(const SVCloudSyncingObject& object) {
        std::lock_guard lock(_mutex);
        _pending.erase(object.weak_from_this());
    }

private:
    std::vector<std::shared_ptr<SVCloudSyncingObject>> objectsOf(const NSManagedObjectContext* context) {
        std::vector<std::shared_ptr<SVCloudSyncingObject>> objects;
        std::lock_guard lock(_mutex);
        for (auto& [weak, pending] : _pending) {
            auto owner = pending->context.lock();
            if (owner && owner.get() == context) {
                if (auto object = std::dynamic_pointer_cast<SVCloudSyncingObject>(
                        std::const_pointer_cast<NSObject>(weak.lock())))
                    objects.push_back(std::move(object));
            }
        }
        return objects;
    }

    std::mutex _mutex;
    std::map<std::weak_ptr<const NSObject>, std::shared_ptr<PendingActivityRecords>, std::owner_less<>>
        _pending;
    std::shared_ptr<NSObject> _observer;
};

PendingActivityRecordTable& pendingActivityRecords() {
    static auto* table = new PendingActivityRecordTable(); // used from any context's queue until exit
    return *table;
}

// The pending records of the object, when they still stand on its values: a rollback or a
// refresh since the last add takes back the change count with the adds, and them with it.
std::shared_ptr<PendingActivityRecords> currentPendingActivityRecords(const SVCloudSyncingObject& object) {
    auto pending = pendingActivityRecords().find(object);
    if (pending && object.changeCount() < pending->changeCount) {
        pendingActivityRecords().erase(object);
        return nullptr;
    }
    return pending;
}

void forgetPendingActivityRecords(const SVCloudSyncingObject& object) {
    pendingActivityRecords().erase(object);
}

void writePendingActivityRecords(SVCloudSyncingObject& object) {
    auto pending = currentPendingActivityRecords(object);
    if (!pending)
        return;
    pendingActivityRecords().erase(object);
    auto data = NSData::fromString(storedText(pending->list));
    if (pending->records)
        storedRecordLists().remember(data, std::move(*pending->records));
    SVStoreSupport::setOptionalData(object, K::activityEventsData, data);
}

} // namespace

namespace {

// Hands on each record of stored list bytes in the order stored; false when the bytes are no list
// (nothing more is handed on). The list in the shape this program writes is scanned in one pass;
// any other shape is read through the tree from the entry where the scan stopped, and an entry
// there that holds no record is left out alone (logged).
template <class Sink>
bool readStoredRecordList(std::string_view bytes, Sink&& sink, const std::string& owner) {
    StoredRecordListScan scan(bytes);
    auto end = scan.scan(sink);
    if (end != StoredRecordListScan::End::odd)
        return true;
    auto parsed = json::parse(bytes);
    if (!parsed || !parsed->isArray())
        return false;
    const auto& items = parsed->arrayValue();
    for (size_t i = scan.handedOn(); i < items.size(); ++i) {
        auto record = activityRecordFromStored(items[i]);
        if (!record) {
            SVStoreSupport::coreDataLog().error(
                "Stored activity record cannot be read — skipping {object: %@}", owner);
            continue;
        }
        if (!sink(std::move(*record)))
            break;
    }
    return true;
}

} // namespace

bool SVCloudSyncingObject::readCloudSyncingObjectActivityEvents(
    const std::function<bool(SVCloudSyncingObjectActivityEvent&&)>& visit) const {
    // Records added lately are written into the bytes first (as activityEventsData does).
    writePendingActivityRecords(const_cast<SVCloudSyncingObject&>(*this));
    const std::string owner = shortLoggingDescription();
    bool readable = true;
    // The bytes are read where the object holds them: a list of a million records is tens of
    // megabytes, and a copy of it would be the larger part of what a request holds.
    readValueForKey(K::activityEventsData, [&](const NSAny& value) {
        const NSData* data = value.data();
        if (!data || data->empty())
            return;
        if (auto known = storedRecordLists().find(*data)) {
            for (auto& record : *known)
                if (!visit(std::move(record)))
                    break;
            return;
        }
        std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->length());
        readable = readStoredRecordList(bytes, visit, owner);
    });
    if (!readable)
        reportUnreadableActivityList();
    return readable;
}

void SVCloudSyncingObject::releaseStoredActivityEventsData() {
    if (auto context = managedObjectContext())
        context->releaseStoredAttribute(std::static_pointer_cast<NSManagedObject>(shared_from_this()),
                                        K::activityEventsData);
}

void SVCloudSyncingObject::reportUnreadableActivityList() const {
    SVStoreSupport::coreDataLog().error("Stored activity records cannot be read {object: %@}",
                                        shortLoggingDescription());
    // Not an object without activity: the request that needed its records cannot be answered.
    SVRecordStoreDamage("activity records " + identifier(),
                        fmt::format("the activity records of {} cannot be read", activityListOwnerName()),
                        true);
}

std::vector<SVCloudSyncingObjectActivityEvent>
SVCloudSyncingObject::cloudSyncingObjectActivityEvents() const {
    writePendingActivityRecords(const_cast<SVCloudSyncingObject&>(*this));
    const std::string owner = shortLoggingDescription();
    std::vector<SVCloudSyncingObjectActivityEvent> events;
    bool readable = true;
    readValueForKey(K::activityEventsData, [&](const NSAny& value) {
        const NSData* data = value.data();
        if (!data || data->empty())
            return;
        if (auto known = storedRecordLists().find(*data)) {
            events = std::move(*known);
            return;
        }
        std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->length());
        readable = readStoredRecordList(
            bytes,
            [&](SVCloudSyncingObjectActivityEvent&& record) {
                events.push_back(std::move(record));
                return true;
            },
            owner);
        if (readable)
            storedRecordLists().remember(*data, events);
        else
            events.clear();
    });
    if (!readable)
        reportUnreadableActivityList();
    return events;
}

std::string SVCloudSyncingObject::activityListOwnerName() const {
    if (const auto* folder = dynamic_cast<const SVFolder*>(this))
        return fmt::format("folder \"{}\" ({})", folder->localizedTitle(), identifier());
    if (const auto* note = dynamic_cast<const SVNote*>(this))
        return fmt::format("note \"{}\" ({})", note->title(), identifier());
    return fmt::format("{} {}", className(), identifier());
}

SVStoredActivityListWriter::SVStoredActivityListWriter(size_t expectedLength)
    : _entries(0, EntryHash{&_text}, EntryEqual{&_text}) {
    // Room for the whole text at once: growing it would hold it twice while it is moved.
    _text.reserve(std::max<size_t>(expectedLength, 2));
    _text.push_back('[');
}

size_t SVStoredActivityListWriter::EntryHash::operator()(const Entry& entry) const {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(text->data()) + entry.start, entry.length));
}

bool SVStoredActivityListWriter::EntryEqual::operator()(const Entry& a, const Entry& b) const {
    return a.length == b.length && std::equal(text->begin() + static_cast<ptrdiff_t>(a.start),
                                              text->begin() + static_cast<ptrdiff_t>(a.start + a.length),
                                              text->begin() + static_cast<ptrdiff_t>(b.start));
}

bool SVStoredActivityListWriter::add(const SVCloudSyncingObjectActivityEvent& record) {
    // The one form the tree would write ({"data":"...","fallbackData":"..."}, keys in byte order,
    // Base64 needing no escapes): equal records make equal entries, told apart by their text.
    auto append = [this](std::string_view piece) { _text.insert(_text.end(), piece.begin(), piece.end()); };
    const size_t mark = _text.size();
    if (mark > 1)
        _text.push_back(',');
    const size_t start = _text.size();
    append("{\"data\":\"");
    append(record.data.base64EncodedString());
    append("\"");
    if (record.fallbackData) {
        append(",\"fallbackData\":\"");
        append(record.fallbackData->base64EncodedString());
        append("\"");
    }
    append("}");
    if (!_entries.insert(Entry{start, _text.size() - start}).second) {
        _text.resize(mark);
        return false;
    }
    return true;
}

SVStoredActivityListWriter::List SVStoredActivityListWriter::finish() && {
    List list;
    list._count = _entries.size();
    _entries = decltype(_entries)(0, EntryHash{&_text}, EntryEqual{&_text});
    _text.push_back(']');
    list._text = NSData(std::move(_text));
    return list;
}

void SVCloudSyncingObject::setCloudSyncingObjectActivityEvents(
    const std::vector<SVCloudSyncingObjectActivityEvent>& events) {
    // Written straight as the stored text, entry by entry, instead of a tree of the list, a set
    // of each entry's text and the text of the tree, each the size of the list.
    auto base64Length = [](size_t length) { return (length + 2) / 3 * 4; };
    size_t longest = 2;
    for (const auto& event : events)
        longest += std::string_view(",{\"data\":\"\"}").size() + base64Length(event.data.length()) +
                   (event.fallbackData ? std::string_view(",\"fallbackData\":\"\"").size() +
                                             base64Length(event.fallbackData->length())
                                       : 0);
    SVStoredActivityListWriter writer(longest);
    std::vector<SVCloudSyncingObjectActivityEvent> kept;
    const bool remembers = StoredRecordLists::keeps(longest);
    for (const auto& event : events) {
        if (writer.add(event) && remembers)
            kept.push_back(event);
    }
    auto list = std::move(writer).finish();
    if (remembers)
        storedRecordLists().remember(list._text, std::move(kept));
    setCloudSyncingObjectActivityEvents(std::move(list));
}

void SVCloudSyncingObject::setCloudSyncingObjectActivityEvents(SVStoredActivityListWriter::List&& list) {
    setActivityEventsData(std::move(list._text));
    updateChangeCount();
}

namespace {
// The stored list as JSON for an in-place change: an empty list when nothing was stored, nullopt
// when what is stored cannot be read (it must not be overwritten by a change of one record).
std::optional<json> storedListForChange(const std::optional<NSData>& data) {
    if (!data || data->empty())
        return json::array();
    json list = parseStoredList(*data);
    if (!list.isArray())
        return std::nullopt;
    return list;
}
} // namespace

void SVCloudSyncingObject::addCloudSyncingObjectActivityEvent(
    const SVCloudSyncingObjectActivityEvent& event) {
    auto pending = currentPendingActivityRecords(*this);
    if (!pending) {
        // The stored list is read once; the adds that follow append to it in memory.
        auto stored = dataValueForKey(K::activityEventsData);
        auto list = storedListForChange(stored);
        if (!list) {
            SVStoreSupport::coreDataLog().error(
                "Stored activity records cannot be read — not adding {object: %@}",
                shortLoggingDescription());
            // Left as stored; what the change did is done, but its record is not kept.
            SVRecordStoreDamage(
                "activity records not added " + identifier(),
                fmt::format("the activity records of {} cannot be read, so the record of this "
                            "change was not added to them",
                            activityListOwnerName()));
            return;
        }
        pending = std::make_shared<PendingActivityRecords>();
        for (const auto& item : *list) {
            if (auto key = storedEntryKey(item))
                pending->keys.insert(std::move(*key));
        }
        pending->list = std::move(*list);
        pending->records = stored ? storedRecordLists().find(*stored)
                                  : std::optional<std::vector<SVCloudSyncingObjectActivityEvent>>(
                                        std::vector<SVCloudSyncingObjectActivityEvent>());
        pending->context = managedObjectContext();
    }
    json canonical = storedActivityRecord(event);
    if (pending->keys.insert(*storedEntryKey(canonical)).second) {
        pending->list.push_back(std::move(canonical));
        if (pending->records)
            pending->records->push_back(event);
    }
    updateChangeCount();
    pending->changeCount = changeCount();
    pendingActivityRecords().set(*this, pending);
    _persistedActivityEventsStorage = NSAny();
    _checklistItemToActivityEventsStorage = NSAny();
    SVStoreSupport::post(SVCloudSyncingObjectActivityEventsDidChangeNotification,
                         NSAny(std::const_pointer_cast<SVCloudSyncingObject>(self<SVCloudSyncingObject>())));
}

bool SVCloudSyncingObject::removeWithCloudSyncingObjectActivityEvent(
    const SVCloudSyncingObjectActivityEvent& event) {
    auto list = storedListForChange(activityEventsData());
    if (!list) {
        SVStoreSupport::coreDataLog().error(
            "Stored activity records cannot be read — not removing {object: %@}", shortLoggingDescription());
        return false;
    }
    json canonical = storedActivityRecord(event);
    auto& entries = list->mutableArray();
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const json& item) { return storedEntryHolds(item, canonical); });
    bool found = it != entries.end();
    if (found)
        entries.erase(it);
    setActivityEventsData(NSData::fromString(storedText(*list)));
    updateChangeCount();
    return found;
}

void SVCloudSyncingObject::removeAllCloudSyncingObjectActivityEvents() {
    if (!activityEventsData())
        return;
    setActivityEventsData(NSData::fromString("[]"));
    updateChangeCount();
}

void SVCloudSyncingObject::removeAllCloudSyncingObjectActivityEventsForUnsharedObjects(
    NSManagedObjectContext& context) {
    // Only objects that hold records are fetched, and they are emptied a few at a time on the
    // context's queue: the store may hold many notes, few of them with records.
    constexpr size_t kBatchSize = 16;
    auto holdsRecords = NSPredicate::withBlock<SVCloudSyncingObject>(
        "activityEventsData != nil",
        [](SVCloudSyncingObject& object) { return object.activityEventsData().has_value(); });
    for (const auto& entity : {std::string("SVNote"), std::string("SVFolder")}) {
        std::vector<std::shared_ptr<SVCloudSyncingObject>> holders;
        context.performBlockAndWait(
            [&] { holders = SVStoreSupport::fetchAs<SVCloudSyncingObject>(context, entity, holdsRecords); });
        for (size_t start = 0; start < holders.size(); start += kBatchSize) {
            context.performBlockAndWait([&] {
                for (size_t i = start; i < std::min(holders.size(), start + kBatchSize); ++i) {
                    if (!holders[i]->isSharedViaSkyvault())
                        holders[i]->removeAllCloudSyncingObjectActivityEvents();
                }
            });
        }
    }
}

std::optional<NSDate> SVCloudSyncingObject::shareCreationDate() const {
    return dateValueForKey(K::shareCreationDate);
}
void SVCloudSyncingObject::setShareCreationDate(std::optional<NSDate> date) {
    SVStoreSupport::setOptionalDate(*this, K::shareCreationDate, date);
}

std::optional<NSDate> SVCloudSyncingObject::parentCloudObjectModificationDate() const {
    auto parent = parentCloudObject();
    return parent ? parent->modificationDate() : std::nullopt;
}

// --- lookups
// -------------------------------------------------------------------------------------------------

std::string SVCloudSyncingObject::shortLoggingDescription() const {
    auto objectID = this->objectID();
    return fmt::format("<{} {} {}>", className(), identifier(),
                       objectID ? objectID->URIRepresentation() : "(no ID)");
}

std::shared_ptr<NSPredicate> SVCloudSyncingObject::predicateForIdentifier(const std::string& identifier) {
    return NSPredicate::keyPathEquals(K::identifier, NSAny(identifier));
}

std::shared_ptr<SVCloudSyncingObject>
SVCloudSyncingObject::cloudObjectWithIdentifier(const std::string& entityName, const std::string& identifier,
                                                NSManagedObjectContext& context) {
    if (identifier.empty())
        return nullptr;
    auto objects = SVStoreSupport::fetchAs<SVCloudSyncingObject>(context, entityName,
                                                                 predicateForIdentifier(identifier), {}, 1);
    return objects.empty() ? nullptr : objects.front();
}

// The constants SVCloudSyncingObject.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string kSVUnknownUserIdentifier = "CR_unknown";
VELLOE_CONSTANT_INIT const std::string CR_unknown = "00000000-0000-0000-0000-000000000000";
