#pragma once
// How the layout manager creates the view controller of an attachment. A controller class adopts
// SVAttachmentViewControllerInitializing and has
//   static std::shared_ptr<C> make(const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
//                                  bool forManualRendering,
//                                  const std::shared_ptr<NSLayoutManager>& layoutManager);
// and may have the form with an initial character index as a fourth argument, which is then
// preferred. SVAttachmentViewControllerClassOf<C>(name) describes such a class for the text
// attachments; a class that does not adopt the protocol is described without a maker, and no
// controller is ever made of it.
#include "foundation/NSTypes.h"
#include "velloe_ui/SVAbstractTextAttachment.h"
#include <memory>
#include <string>
#include <type_traits>

class NSLayoutManager;

class SVAttachmentViewControllerInitializing {
public:
    virtual ~SVAttachmentViewControllerInitializing() = default;
};

template <class C> SVAttachmentViewControllerClass SVAttachmentViewControllerClassOf(std::string name) {
    SVAttachmentViewControllerClass controllerClass;
    controllerClass.name = std::move(name);
    if constexpr (std::is_base_of_v<SVAttachmentViewControllerInitializing, C>) {
        controllerClass.make = [](const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                                  bool forManualRendering,
                                  const std::shared_ptr<NSLayoutManager>& layoutManager,
                                  NSUInteger initialCharacterIndex) -> std::shared_ptr<NSViewController> {
            if constexpr (requires {
                              C::make(textAttachment, forManualRendering, layoutManager,
                                      initialCharacterIndex);
                          }) {
                return C::make(textAttachment, forManualRendering, layoutManager, initialCharacterIndex);
            } else {
                (void)initialCharacterIndex;
                return C::make(textAttachment, forManualRendering, layoutManager);
            }
        };
    }
    return controllerClass;
}

// The attachment's controller: made through its controller class when that class adopts the
// protocol (the four-argument form when the class has it); nullptr for any other class, and then
// the layout manager shows a plain view.
std::shared_ptr<NSViewController> newlyCreatedViewControllerForManualRendering(
    SVAbstractTextAttachment& textAttachment, bool forManualRendering,
    const std::shared_ptr<NSLayoutManager>& layoutManager, NSUInteger initialCharacterIndex);
