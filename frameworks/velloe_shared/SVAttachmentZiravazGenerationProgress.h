#pragma once
// Progress of preview (ziravaz) generation per store object. The generator registers a progress
// for an object while it makes its previews, and posts
// SVAttachmentZiravazGenerationDidStartNotification (object: the object's NSManagedObjectID;
// user info: the NSProgress under SVAttachmentZiravazGenerationProgressKey) when it starts.
// Views that show a loading pie look the progress up when they start showing an object.
#include "foundation/NSProgress.h"
#include <memory>
#include <string>

class NSManagedObjectID;

extern const std::string SVAttachmentZiravazGenerationDidStartNotification;
extern const std::string SVAttachmentZiravazGenerationProgressKey;

// The running progress of the object (nullptr when none runs). Thread-safe.
std::shared_ptr<NSProgress>
SVZiravazGenerationProgressForObjectID(const std::shared_ptr<NSManagedObjectID>& objectID);
// Registers a progress for the object (replacing one before) and posts the start notification
// on the calling thread. It is forgotten when it finishes or is cancelled, or by the end call.
void SVBeginZiravazGenerationProgress(const std::shared_ptr<NSManagedObjectID>& objectID,
                                      const std::shared_ptr<NSProgress>& progress);
void SVEndZiravazGenerationProgress(const std::shared_ptr<NSManagedObjectID>& objectID);
