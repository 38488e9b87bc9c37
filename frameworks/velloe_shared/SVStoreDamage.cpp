/*
 * Keeps damage notices for the whole process behind one mutex. A report first passes the set of
 * keys already said, then joins the untaken notices, then goes to the log outside the lock. Taking
 * the notices empties the list but not the set, so a damage already taken does not come back.
 */
#include "velloe_shared/SVStoreDamage.h"

#include "velloe_shared/detail/SVStoreObjectSupport.h"
#include <fmt/format.h>
#include <mutex>
#include <set>

namespace {

struct DamageList {
    std::mutex mutex;
    std::set<std::string> said;
    std::vector<SVStoreDamageNotice> untaken;
};

DamageList& damageList() {
    static DamageList list;
    return list;
}

} // namespace

void SVRecordStoreDamage(const std::string& key, std::string message, bool unreadable) {
    auto& list = damageList();
    {
        std::lock_guard lock(list.mutex);
        if (!list.said.insert(key).second)
            return;
        // Copied, not moved: the log line after the lock still reads the message.
        list.untaken.push_back(SVStoreDamageNotice{message, unreadable});
    }
    SVStoreSupport::coreDataLog().info("Damaged store data {%@}", message);
}

std::vector<SVStoreDamageNotice> SVTakeStoreDamage() {
    auto& list = damageList();
    std::lock_guard lock(list.mutex);
    std::vector<SVStoreDamageNotice> taken;
    taken.swap(list.untaken);
    return taken;
}

void SVReportMissingAttachment(const std::string& noteTitle, const std::string& noteIdentifier,
                               const std::string& attachmentIdentifier) {
    // The title stays out of the key, so renaming the note does not report the same attachment
    // again.
    SVRecordStoreDamage("missing attachment " + noteIdentifier + " " + attachmentIdentifier,
                        fmt::format("note \"{}\" ({}): attachment {} is not in the store; shown as an "
                                    "attachment that cannot be shown",
                                    noteTitle, noteIdentifier, attachmentIdentifier));
}
