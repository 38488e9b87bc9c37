#pragma once
// The whole Core Data stand-in.
#include "coredata/CoreDataErrors.h"
#include "coredata/NSEntityDescription.h"
#include "coredata/NSFetchRequest.h"
#include "coredata/NSManagedObject.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectID.h"
#include "coredata/NSManagedObjectModel.h"
#include "coredata/NSPersistentContainer.h"
#include "coredata/NSPersistentStore.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "coredata/NSPredicate.h"
#include "coredata/NSSortDescriptor.h"
