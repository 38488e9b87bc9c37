#pragma once
// Small helpers the share sheet's classes have in common.
#include <memory>
#include <string>

class NSManagedObjectContext;
class SVFolder;

// The managed object context of the shared note context (nil before the store started).
std::shared_ptr<NSManagedObjectContext> SVSESharedObjectContext();

// The title a note without one is shown with ("New Note").
std::string SVSEDefaultTitleForEmptyNote();

// The order of sibling folders in lists: by the title the user sees (as the file browser orders
// names: case-insensitively, numbers by value), then by identifier so that equal titles keep a
// stable order.
bool SVSEFolderOrderedBefore(const std::shared_ptr<SVFolder>& a, const std::shared_ptr<SVFolder>& b);
