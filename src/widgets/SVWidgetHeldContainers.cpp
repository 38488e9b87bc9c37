#include "widgets/SVWidgetHeldContainers.h"

#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include <algorithm>

void SVWidgetHeldContainers::hold(const NSManagedObject* object) {
    std::shared_ptr<SVFolder> folder;
    std::shared_ptr<SVAccount> account;
    if (const auto* note = dynamic_cast<const SVNote*>(object)) {
        folder = note->folder();
        account = note->account();
    } else if (const auto* container = dynamic_cast<const SVFolder*>(object)) {
        folder = container->parent();
        account = container->account();
    } else {
        return;
    }
    // Folders nest a few levels; the bound only guards against a cycle in a damaged store.
    for (int depth = 0; folder && depth < 64; ++depth) {
        auto parent = folder->parent();
        add(std::move(folder));
        folder = std::move(parent);
    }
    add(std::move(account));
}

void SVWidgetHeldContainers::add(std::shared_ptr<NSManagedObject> container) {
    if (container && std::find(_held.begin(), _held.end(), container) == _held.end())
        _held.push_back(std::move(container));
}
