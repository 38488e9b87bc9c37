#pragma once
// Forward declarations of the Core Data stand-in, for headers that only pass its types around.
#include <memory>

class NSEntityDescription;
class NSManagedObjectModel;
class NSManagedObjectID;
class NSManagedObject;
class NSManagedObjectContext;
class NSPersistentStore;
class NSPersistentStoreCoordinator;
class NSPersistentContainer;
class NSFetchRequest;
class NSPredicate;
struct NSSortDescriptor;
struct NSAttributeDescription;
struct NSRelationshipDescription;
