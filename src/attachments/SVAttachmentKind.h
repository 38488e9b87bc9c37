#pragma once
// One kind of attachment in note text, described in one place: which text attachment class it
// is, which view class (and card view class) shows it, when it shows as a card, which controller
// class drives its view, and how large it is in a text container.
//
// Each kind lives in its own files (SVImageAttachmentKind.cpp, SVPDFAttachmentKind.cpp, ...)
// and registers its descriptor there with one line:
//
//   const SVAttachmentKindRegistration registration{SVPDFAttachmentKind()};
//
// attachmentsRegisterClasses() (SVAttachmentsRegistration.h) installs every registered kind into
// the text attachment classes, and the view and controller classes a kind carries into the
// registries below; a kind registered after that is installed at once. The library is linked
// whole, so a kind's file needs no reference from anywhere else to be kept.
//
// View classes are found by name. Until a kind's view class is registered, the kind is shown by
// the text framework's default view (SVBaseAttachmentView) with the size its rule gives.
#include "foundation/NSGeometry.h"
#include "foundation/NSTypes.h"
#include "velloe_ui/SVAbstractTextAttachment.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

class NSLayoutManager;
class NSTextAttachmentViewProvider;
class NSTextContainer;
class NSView;
class SVAttachment;
class SVAttachmentLayoutManager;
class SVTextAttachment;

// ---- The view and controller class registries ----
// What a view class offers besides making views.
struct SVAttachmentViewClassTraits {
    // A class-level size (the gallery view's sizeOfViewForAttachment:textViewContentWidth:).
    std::function<NSSize(const std::shared_ptr<SVAttachment>& attachment, CGFloat textViewContentWidth)>
        sizeOfViewForAttachment;
};

void SVRegisterAttachmentViewClass(SVAttachmentViewClass viewClass, SVAttachmentViewClassTraits traits = {});
void SVUnregisterAttachmentViewClass(const std::string& name);
// The registered class of the name; an empty class (false) when none is registered.
[[nodiscard]] SVAttachmentViewClass SVRegisteredAttachmentViewClass(const std::string& name);
[[nodiscard]] SVAttachmentViewClassTraits SVRegisteredAttachmentViewClassTraits(const std::string& name);
// The registered class of the name, else the text framework's default view class.
[[nodiscard]] SVAttachmentViewClass SVAttachmentViewClassNamed(const std::string& name);
void SVRegisterAttachmentViewControllerClass(SVAttachmentViewControllerClass controllerClass);
void SVUnregisterAttachmentViewControllerClass(const std::string& name);
// An empty class when none is registered under the name.
[[nodiscard]] SVAttachmentViewControllerClass
SVRegisteredAttachmentViewControllerClass(const std::string& name);

// ---- What the kinds' rules share ----
// The attachment view type of the attachment's note (large images when it has no note).
[[nodiscard]] int16_t SVAttachmentViewTypeOfTextAttachment(const SVTextAttachment& textAttachment);
// The layout manager of the container as attachments see it (nil for another one).
[[nodiscard]] std::shared_ptr<SVAttachmentLayoutManager>
SVAttachmentLayoutManagerOfContainer(const std::shared_ptr<NSTextContainer>& container);
// The view of the attachment that the container's layout manager shows (made when needed).
[[nodiscard]] std::shared_ptr<NSView>
SVAttachmentViewInContainer(SVAbstractTextAttachment& textAttachment,
                            const std::shared_ptr<NSTextContainer>& container);
// The size of a card that sizes itself: the card view's answer, else the framework's small card.
[[nodiscard]] NSSize SVBrickModeAttachmentSize(SVAbstractTextAttachment& textAttachment,
                                               const std::shared_ptr<NSTextContainer>& container);

// Whether an attachment's class is `T` or derives from it, worked out once per class: the text
// attachment classes ask the kinds in turn, and each kind but one answers no, which a cast finds
// only by walking the whole class hierarchy. The answer depends on the class alone.
template <class T> class SVAttachmentClassTest {
public:
    bool operator()(const SVAbstractTextAttachment& textAttachment) {
        const std::type_info& type = typeid(textAttachment);
        std::lock_guard lock(_mutex);
        for (const auto& [known, matches] : _known) {
            if (*known == type)
                return matches;
        }
        const bool matches = dynamic_cast<const T*>(&textAttachment) != nullptr;
        _known.emplace_back(&type, matches);
        return matches;
    }

private:
    std::mutex _mutex;
    std::vector<std::pair<const std::type_info*, bool>> _known;
};

// ---- The descriptor ----
// Every part is optional: what a kind leaves out, the text attachment class answers itself.
template <class T> struct SVAttachmentKind {
    static_assert(std::is_base_of_v<SVAbstractTextAttachment, T>);
    using ContainerRef = const std::shared_ptr<NSTextContainer>&;

    // Unique among the kinds (the name its additions are registered under).
    std::string name;
    // The name its view is looked up under, and the class registered there when the kind
    // brings its view class along.
    std::string viewClassName;
    SVAttachmentViewClass viewClass;
    SVAttachmentViewClassTraits viewClassTraits;
    // The card form: shown instead when `usesBrickView` says so, and then sized as a card.
    std::string brickViewClassName;
    std::function<bool(T&)> usesBrickView;
    // The controller class looked up by name (and registered when the kind brings it).
    std::string viewControllerClassName;
    SVAttachmentViewControllerClass viewControllerClass;
    // The size rule of the kind's own form.
    std::function<NSSize(T&, ContainerRef container)> sizeForTextContainer;
    // The glyph rectangle, for kinds that sit in the line like a character.
    std::function<NSRect(T&, ContainerRef container, NSRect proposedLineFragment, NSPoint glyphPosition,
                         NSUInteger characterIndex)>
        boundsForTextContainer;
    // How the text system gets the attachment's view and places it over its character.
    std::function<std::shared_ptr<NSTextAttachmentViewProvider>(
        T&, const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
        const std::shared_ptr<NSLayoutManager>& layoutManager)>
        viewProviderForParentView;
    std::function<void(T&, const std::shared_ptr<NSView>& view, NSRect frame,
                       const std::shared_ptr<NSView>& parentView, NSUInteger characterIndex,
                       const std::shared_ptr<NSLayoutManager>& layoutManager)>
        placeView;

    // Whether the attachment shows as a card now.
    bool showsBrickView(T& textAttachment) const { return usesBrickView && usesBrickView(textAttachment); }

    // The kind as additions to the text attachment classes.
    [[nodiscard]] SVTextAttachmentAdditions additions() const;
};

// The kind as it is installed: its additions and the classes it brings.
struct SVAttachmentKindInstallation {
    SVTextAttachmentAdditions additions;
    std::vector<std::pair<SVAttachmentViewClass, SVAttachmentViewClassTraits>> viewClasses;
    std::vector<SVAttachmentViewControllerClass> viewControllerClasses;
};

// Registers a kind: kept until attachmentsRegisterClasses() installs the kinds, installed at once
// after that.
void SVRegisterAttachmentKind(SVAttachmentKindInstallation kind);
// Installs every registered kind (idempotent; attachmentsRegisterClasses calls it).
void SVInstallAttachmentKinds();

// Registers a kind from a static object in the kind's own file.
struct SVAttachmentKindRegistration {
    template <class T> explicit SVAttachmentKindRegistration(const SVAttachmentKind<T>& kind) {
        SVAttachmentKindInstallation installation{kind.additions(), {}, {}};
        if (kind.viewClass)
            installation.viewClasses.emplace_back(kind.viewClass, kind.viewClassTraits);
        if (kind.viewControllerClass)
            installation.viewControllerClasses.push_back(kind.viewControllerClass);
        SVRegisterAttachmentKind(std::move(installation));
    }
};

template <class T> SVTextAttachmentAdditions SVAttachmentKind<T>::additions() const {
    // The text attachment classes ask with a const attachment where the platform's view class
    // question takes none; the card rules may cache what they probe on the attachment (the PDF's
    // encryption state), so the kinds get it as it is.
    auto cast = [](const SVAbstractTextAttachment& a) -> T& {
        return const_cast<T&>(static_cast<const T&>(a));
    };
    SVTextAttachmentAdditions additions;
    additions.name = name;
    additions.matches = [test = std::make_shared<SVAttachmentClassTest<T>>()](
                            const SVAbstractTextAttachment& a) { return (*test)(a); };
    // The rules that read the whole kind share one copy of it: an addition is copied each time
    // it is asked for (once per attachment laid out), and then copies only a reference.
    auto kind = std::make_shared<const SVAttachmentKind>(*this);
    if (!viewClassName.empty()) {
        additions.attachmentViewClass = [kind](const SVAbstractTextAttachment& a) {
            T& textAttachment = const_cast<T&>(static_cast<const T&>(a));
            return SVAttachmentViewClassNamed(kind->showsBrickView(textAttachment) ? kind->brickViewClassName
                                                                                   : kind->viewClassName);
        };
    }
    if (sizeForTextContainer) {
        additions.attachmentSizeForTextContainer = [kind](SVAbstractTextAttachment& a,
                                                          ContainerRef container) {
            T& textAttachment = static_cast<T&>(a);
            if (kind->showsBrickView(textAttachment))
                return SVBrickModeAttachmentSize(textAttachment, container);
            return kind->sizeForTextContainer(textAttachment, container);
        };
    }
    if (boundsForTextContainer) {
        additions.attachmentBoundsForTextContainer =
            [rule = boundsForTextContainer, cast](SVAbstractTextAttachment& a, ContainerRef container,
                                                  NSRect proposed, NSPoint position, NSUInteger index) {
                return rule(cast(a), container, proposed, position, index);
            };
    }
    if (!viewControllerClassName.empty()) {
        additions.attachmentViewControllerClass =
            [className = viewControllerClassName](const SVAbstractTextAttachment&) {
                return SVRegisteredAttachmentViewControllerClass(className);
            };
    }
    if (viewProviderForParentView) {
        additions.viewProviderForParentView = [rule = viewProviderForParentView, cast](
                                                  SVAbstractTextAttachment& a,
                                                  const std::shared_ptr<NSView>& parentView, NSUInteger index,
                                                  const std::shared_ptr<NSLayoutManager>& layoutManager) {
            return rule(cast(a), parentView, index, layoutManager);
        };
    }
    if (placeView) {
        additions.placeView = [rule = placeView, cast](
                                  SVAbstractTextAttachment& a, const std::shared_ptr<NSView>& view,
                                  NSRect frame, const std::shared_ptr<NSView>& parentView, NSUInteger index,
                                  const std::shared_ptr<NSLayoutManager>& layoutManager) {
            rule(cast(a), view, frame, parentView, index, layoutManager);
        };
    }
    return additions;
}
