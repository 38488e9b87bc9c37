/*
 * Holds two process-wide registries, each behind its own mutex: view and controller classes found
 * by name, and attachment kinds waiting to be installed. A kind registered early waits in a queue
 * until SVInstallAttachmentKinds drains it; a later one goes straight through. Either way its
 * classes land in the class registry and its additions in SVAbstractTextAttachment. The remaining
 * functions serve the kinds' size rules, walking from a text container to its layout manager, then
 * to the attachment's view and its size.
 */
#include "attachments/SVAttachmentKind.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "appkit/NSView.h"
#include "appkit/text/NSTextContainer.h"
#include "attachments/SVAttachmentLayoutManager.h"
#include "attachments/SVBrickAttachmentKind.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVNote.h"
#include "velloe_ui/SVBaseAttachmentView.h"
#include "velloe_ui/SVTextAttachment.h"

namespace {

// Class and traits are stored as one value, so registering a name again replaces both and never
// pairs new traits with an old class.
struct ViewClassEntry {
    SVAttachmentViewClass viewClass;
    SVAttachmentViewClassTraits traits;
};

// The two maps are separate, so a view class and a controller class may share a name.
struct ClassRegistry {
    std::mutex mutex;
    std::map<std::string, ViewClassEntry> viewClasses;
    std::map<std::string, SVAttachmentViewControllerClass> controllerClasses;
};
ClassRegistry& classRegistry() {
    static ClassRegistry shared;
    return shared;
}

struct KindRegistry {
    std::mutex mutex;
    std::vector<SVAttachmentKindInstallation> pending;
    // Goes from false to true once and never back; `pending` only grows while it is false.
    bool installed = false;
};
KindRegistry& kindRegistry() {
    // Built on first use, because static registration objects in other files can call in before a
    // namespace-scope object here would be constructed.
    static KindRegistry shared;
    return shared;
}

// Classes go in before the additions, since the additions look views up by name when asked: in the
// other order, a lookup in between would get the default view. Callers must not hold the kind
// registry's mutex.
void install(SVAttachmentKindInstallation kind) {
    for (auto& [viewClass, traits] : kind.viewClasses)
        SVRegisterAttachmentViewClass(std::move(viewClass), std::move(traits));
    for (auto& controllerClass : kind.viewControllerClasses)
        SVRegisterAttachmentViewControllerClass(std::move(controllerClass));
    SVAbstractTextAttachment::registerAdditions(std::move(kind.additions));
}

} // namespace

// ---- The registries ----

void SVRegisterAttachmentViewClass(SVAttachmentViewClass viewClass, SVAttachmentViewClassTraits traits) {
    if (viewClass.name.empty())
        return;
    auto& shared = classRegistry();
    std::lock_guard lock(shared.mutex);
    // Copied first because the right side of the assignment below is evaluated before the key,
    // when `viewClass` has already been moved from.
    std::string name = viewClass.name;
    shared.viewClasses[name] = ViewClassEntry{std::move(viewClass), std::move(traits)};
}

void SVUnregisterAttachmentViewClass(const std::string& name) {
    auto& shared = classRegistry();
    std::lock_guard lock(shared.mutex);
    shared.viewClasses.erase(name);
}

SVAttachmentViewClass SVRegisteredAttachmentViewClass(const std::string& name) {
    auto& shared = classRegistry();
    std::lock_guard lock(shared.mutex);
    auto it = shared.viewClasses.find(name);
    // Returns a copy, which stays usable after the lock is released and the name is unregistered
    // or replaced.
    return it == shared.viewClasses.end() ? SVAttachmentViewClass{} : it->second.viewClass;
}

SVAttachmentViewClassTraits SVRegisteredAttachmentViewClassTraits(const std::string& name) {
    auto& shared = classRegistry();
    std::lock_guard lock(shared.mutex);
    auto it = shared.viewClasses.find(name);
    return it == shared.viewClasses.end() ? SVAttachmentViewClassTraits{} : it->second.traits;
}

SVAttachmentViewClass SVAttachmentViewClassNamed(const std::string& name) {
    // An empty name is never registered, so a kind that shows a card but names no card view class
    // ends up with the default view.
    if (auto registered = SVRegisteredAttachmentViewClass(name))
        return registered;
    return SVAttachmentViewClass::of<SVBaseAttachmentView>("SVBaseAttachmentView");
}

void SVRegisterAttachmentViewControllerClass(SVAttachmentViewControllerClass controllerClass) {
    if (controllerClass.name.empty())
        return;
    auto& shared = classRegistry();
    std::lock_guard lock(shared.mutex);
    std::string name = controllerClass.name;
    shared.controllerClasses[name] = std::move(controllerClass);
}

void SVUnregisterAttachmentViewControllerClass(const std::string& name) {
    auto& shared = classRegistry();
    std::lock_guard lock(shared.mutex);
    shared.controllerClasses.erase(name);
}

SVAttachmentViewControllerClass SVRegisteredAttachmentViewControllerClass(const std::string& name) {
    auto& shared = classRegistry();
    std::lock_guard lock(shared.mutex);
    auto it = shared.controllerClasses.find(name);
    return it == shared.controllerClasses.end() ? SVAttachmentViewControllerClass{} : it->second;
}

// ---- The kinds ----

void SVRegisterAttachmentKind(SVAttachmentKindInstallation kind) {
    auto& shared = kindRegistry();
    {
        std::lock_guard lock(shared.mutex);
        // The test and the push share one lock; otherwise a kind could enter the queue just after
        // it was drained and never be installed.
        if (!shared.installed) {
            shared.pending.push_back(std::move(kind));
            return;
        }
    }
    // Runs after the lock is released, because the mutex is not recursive and a registration made
    // during installation would deadlock.
    install(std::move(kind));
}

void SVInstallAttachmentKinds() {
    auto& shared = kindRegistry();
    std::vector<SVAttachmentKindInstallation> kinds;
    {
        std::lock_guard lock(shared.mutex);
        if (shared.installed)
            return;
        // Set before the work is done, so another caller returning early knows only that
        // installation has begun.
        shared.installed = true;
        kinds = std::move(shared.pending);
        shared.pending.clear();
    }
    // Static registrations arrive in the linker's order; installing by name keeps every program
    // and test run alike.
    std::ranges::sort(kinds, {},
                      [](const SVAttachmentKindInstallation& kind) { return kind.additions.name; });
    // When two kinds bring a view class of the same name, the later one in name order wins: with
    // kinds "A" and "B", the class from "B" stays.
    for (auto& kind : kinds)
        install(std::move(kind));
}

// ---- What the kinds' rules share ----

int16_t SVAttachmentViewTypeOfTextAttachment(const SVTextAttachment& textAttachment) {
    auto attachment = textAttachment.attachment();
    auto note = attachment ? attachment->note() : nullptr;
    return note ? note->attachmentViewType() : static_cast<int16_t>(SVAttachmentViewTypeLarge);
}

std::shared_ptr<SVAttachmentLayoutManager>
SVAttachmentLayoutManagerOfContainer(const std::shared_ptr<NSTextContainer>& container) {
    return container ? SVAttachmentLayoutManagerOf(container->layoutManager()) : nullptr;
}

// A missing container, layout manager or shared owner each gives nullptr, which the card size
// below treats as having no view yet.
std::shared_ptr<NSView> SVAttachmentViewInContainer(SVAbstractTextAttachment& textAttachment,
                                                    const std::shared_ptr<NSTextContainer>& container) {
    auto layoutManager = SVAttachmentLayoutManagerOfContainer(container);
    auto shared = textAttachment.self<SVAbstractTextAttachment>();
    return layoutManager && shared ? layoutManager->viewForTextAttachment(shared) : nullptr;
}

// Asking for the size can create the view. A view that does not implement SVAttachmentViewSizing
// gets the small card too, since the cast then yields null.
NSSize SVBrickModeAttachmentSize(SVAbstractTextAttachment& textAttachment,
                                 const std::shared_ptr<NSTextContainer>& container) {
    // A card view sizes itself; until the attachment has one, the framework's small card.
    if (auto sizing = std::dynamic_pointer_cast<SVAttachmentViewSizing>(
            SVAttachmentViewInContainer(textAttachment, container))) {
        return sizing->attachmentSizeForTextContainer(container);
    }
    return SVAttachmentBrickSizeWithSize(SVAttachmentBrickSize::Small);
}
