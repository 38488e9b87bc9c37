#pragma once
// Holds the containers of modern store objects in memory: a note's folder, the folders above it
// and its account; a folder's parents and account. The store's context keeps an object only while
// something holds it, and the widget's hiding rules, dates and sharing each walk these
// containers again: unheld, every walk reads them from the store anew. Hold them for as long as
// the objects are worked on, and each is read once.
#include <memory>
#include <vector>

class NSManagedObject;

class SVWidgetHeldContainers {
public:
    SVWidgetHeldContainers() = default;
    explicit SVWidgetHeldContainers(const NSManagedObject* object) { hold(object); }
    // Adds the containers of the object (nothing for an object of another kind or nullptr).
    void hold(const NSManagedObject* object);

private:
    void add(std::shared_ptr<NSManagedObject> container);
    std::vector<std::shared_ptr<NSManagedObject>> _held;
};
