#pragma once
// Small helpers the share sheet's classes have in common.
#include <memory>
#include <string>

class NSManagedObjectContext;

// The managed object context of the shared note context (nil before the store started).
std::shared_ptr<NSManagedObjectContext> SVSESharedObjectContext();
