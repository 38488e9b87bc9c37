/*
 * Gathers shared pointers to an object's containers, each container once. What to gather depends
 * on the object's kind, and repeated calls add to the same list, which lets go of nothing until
 * the holder is destroyed.
 */
#include "widgets/SVWidgetHeldContainers.h"

#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include <algorithm>

void SVWidgetHeldContainers::hold(const NSManagedObject* object) {
    std::vector<std::shared_ptr<SVFolder>> folders;
    std::shared_ptr<SVAccount> account;
    if (const auto* note = dynamic_cast<const SVNote*>(object)) {
        if (auto folder = note->folder()) {
            folders = folder->ancestorFolders();
            // The ancestors are read before this insert because it moves the folder pointer away.
            folders.insert(folders.begin(), std::move(folder));
        }
        account = note->account();
    } else if (const auto* container = dynamic_cast<const SVFolder*>(object)) {
        folders = container->ancestorFolders();
        account = container->account();
    } else {
        return;
    }
    for (auto& folder : folders)
        add(std::move(folder));
    add(std::move(account));
}

void SVWidgetHeldContainers::add(std::shared_ptr<NSManagedObject> container) {
    // Compares pointers, so many notes of one folder add that folder once and the list grows with
    // the distinct containers, not with the notes.
    if (container && std::find(_held.begin(), _held.end(), container) == _held.end())
        _held.push_back(std::move(container));
}
