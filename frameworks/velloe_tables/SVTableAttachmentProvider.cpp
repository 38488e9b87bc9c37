#include "velloe_tables/SVTableAttachmentProvider.h"
#include "coredata/NSManagedObjectContext.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_support/SVLog.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <map>
#include <mutex>

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<SVTableAttachmentProvider>> providers;
};
// Never destroyed: providers kept by objects that outlive main (undo actions, controllers held
// by statics) still find it when they go.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}
std::optional<NSData> storedData(const std::shared_ptr<SVAttachment>& attachment) {
    std::optional<NSData> data;
    auto context = attachment->managedObjectContext();
    if (context)
        context->performBlockAndWait([&] { data = attachment->mergeableData(); });
    else
        data = attachment->mergeableData();
    return data;
}
} // namespace

std::shared_ptr<SVTableAttachmentProvider>
SVTableAttachmentProvider::sharedProviderForAttachment(const std::shared_ptr<SVAttachment>& attachment) {
    if (!attachment)
        return nullptr;
    const std::string identifier = attachment->identifier();
    {
        std::lock_guard lock(registry().mutex);
        if (auto existing = registry().providers[identifier].lock())
            return existing;
    }
    std::shared_ptr<SVTable> table;
    if (auto data = storedData(attachment); data && !data->bytes.empty()) {
        if (auto document = SVTableVersionedDocument::fromData(*data))
            table = SVTable::makeWithDocument(std::move(*document));
        else
            SVLog::tables().error("Table of attachment %@ is unreadable: %@", identifier,
                                  document.error().localizedDescription());
    }
    if (!table)
        table = SVTable::make();
    auto provider = std::make_shared<SVTableAttachmentProvider>(attachment, std::move(table));
    std::lock_guard lock(registry().mutex);
    if (auto raced = registry().providers[identifier].lock())
        return raced;
    registry().providers[identifier] = provider;
    return provider;
}

SVTableAttachmentProvider::SVTableAttachmentProvider(const std::shared_ptr<SVAttachment>& attachment,
                                                     std::shared_ptr<SVTable> table)
    : _attachment(attachment), _identifier(attachment ? attachment->identifier() : std::string()),
      _table(std::move(table)) {
}

SVTableAttachmentProvider::~SVTableAttachmentProvider() {
    std::lock_guard lock(registry().mutex);
    auto it = registry().providers.find(_identifier);
    if (it != registry().providers.end() && it->second.expired())
        registry().providers.erase(it);
}

std::shared_ptr<SVAttachment> SVTableAttachmentProvider::backgroundAttachment() {
    if (auto existing = _backgroundAttachment.lock())
        return existing;
    auto attachment = _attachment.lock();
    auto shared = SVNoteContext::sharedContext();
    if (!shared || !attachment)
        return attachment;
    auto worker = shared->workerManagedObjectContext();
    std::shared_ptr<SVAttachment> found;
    worker->performBlockAndWait(
        [&] { found = SVAttachment::attachmentWithIdentifier(_identifier, *worker); });
    if (!found)
        return attachment;
    _backgroundAttachment = found;
    return found;
}

std::expected<bool, NSError> SVTableAttachmentProvider::mergeTableData(const NSData& data) {
    auto document = SVTableVersionedDocument::fromData(data);
    if (!document)
        return std::unexpected(document.error());
    // Ask first whether anything would change, so that the delegate only hears of real merges.
    SVTableVersionedDocument probe = _table->document();
    if (!probe.merge(*document).changed())
        return false;
    auto delegate = _delegate.lock();
    if (delegate)
        delegate->tableAttachmentWillMerge();
    _table->mergeWithDocument(*document);
    if (delegate)
        delegate->tableAttachmentDidMerge();
    return true;
}

void SVTableAttachmentProvider::updateTableFromMOC() {
    auto attachment = _attachment.lock();
    if (!attachment)
        return;
    auto data = storedData(attachment);
    if (!data || data->bytes.empty())
        return;
    if (auto merged = mergeTableData(*data); !merged)
        SVLog::tables().error("Table of attachment %@ is unreadable: %@", _identifier,
                              merged.error().localizedDescription());
}
