/*
 * Puts a recording controller behind table attachments so that editor tests can see which table
 * calls reach it. While a FakeTableRegistration lives, the additions it registers match
 * attachments whose file type is kSVUTITable, and their factory builds a FakeTableController for
 * the text attachment. Editor actions then land as short strings in that controller's calls, in
 * call order, for a test to compare.
 */
#pragma once
// A small table controller for the editor's tests: it records the calls the editor makes through
// the table-controller interface. Registered for table attachments while a test holds it.
#include "attachments/SVAttachmentViewController.h"
#include "editor/SVTableAttachmentViewControllerInterface.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_ui/SVAbstractTextAttachment.h"
#include "velloe_ui/SVTextAttachment.h"
#include <string>
#include <vector>

class FakeTableController : public SVAttachmentViewController,
                            public SVTableAttachmentViewControllerInterface,
                            public SVTableAttachmentFontHandling {
public:
    using SVAttachmentViewController::SVAttachmentViewController;
    void moveIntoTableWithDirection(NSInteger direction) override {
        // The direction is part of the entry, so a call with -1 is recorded as "move:-1".
        calls.push_back("move:" + std::to_string(direction));
    }
    void toggleUnderline(const id&) override { calls.push_back("underline"); }
    void toggleStrikethrough(const id&) override { calls.push_back("strikethrough"); }
    // A query, not an action: it answers no and leaves calls untouched.
    bool containedInNoteSelection() override { return false; }
    void changeFont(const id&) override { calls.push_back("font"); }
    std::vector<std::string> calls;
};

// Makes every table attachment's controller a FakeTableController while it lives.
class FakeTableRegistration {
public:
    FakeTableRegistration() {
        SVTextAttachmentAdditions additions;
        additions.name = kName;
        additions.matches = [](const SVAbstractTextAttachment& attachment) {
            return attachment.fileType() == kSVUTITable;
        };
        additions.attachmentViewControllerClass = [](const SVAbstractTextAttachment&) {
            SVAttachmentViewControllerClass controllerClass;
            controllerClass.name = "FakeTableController";
            controllerClass.make = [](const std::shared_ptr<SVAbstractTextAttachment>& textAttachment,
                                      bool manual, const std::shared_ptr<NSLayoutManager>&,
                                      NSUInteger) -> std::shared_ptr<NSViewController> {
                // The cast yields null for an attachment that is not an SVTextAttachment. The
                // layout manager and the index are ignored.
                return std::make_shared<FakeTableController>(
                    std::dynamic_pointer_cast<SVTextAttachment>(textAttachment), manual);
            };
            return controllerClass;
        };
        SVAbstractTextAttachment::registerAdditions(additions);
    }
    // Removal goes by name, so hold one registration at a time: two would share kName.
    ~FakeTableRegistration() { SVAbstractTextAttachment::unregisterAdditions(kName); }
    // A copy's destructor would unregister the name while the first object still lives.
    FakeTableRegistration(const FakeTableRegistration&) = delete;
    FakeTableRegistration& operator=(const FakeTableRegistration&) = delete;

private:
    static inline const std::string kName = "editor-tests-fake-table";
};
