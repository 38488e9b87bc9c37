/*
 * Changes one stored date of an object through a small debugging window and makes the change
 * undoable. Static initializers hook the opener into the attachment view's debug actions and
 * register the code that builds the window. The factory reads the object's present date, showing
 * the window builds the field and buttons, and Set passes the date to SVSetObjectDateUndoably,
 * which does the store work inside the object's context. The list in shownPickers keeps a picker
 * alive from windowDidLoad until closePicker takes it out, since the action that opens it drops
 * its own pointer on return.
 */
#include "attachments/SVMDatePickerDebugWindowController.h"
#include "appkit/NSButton.h"
#include "appkit/NSNib.h"
#include "appkit/NSTextField.h"
#include "appkit/NSWindow.h"
#include "attachments/SVAttachmentView.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSUndoManager.h"
#include "velloe_shared/NSUndoManager+SVShared.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVCloudSyncingObject.h"
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_support/SVLog.h"

namespace {

using Picker = SVMDatePickerDebugWindowController;

std::vector<std::shared_ptr<Picker>>& shownPickers() {
    static std::vector<std::shared_ptr<Picker>> shown;
    return shown;
}

std::string titleForType(int type) {
    return type == Picker::kCreationDateType ? "Change Creation Date" : "Change Modification Date";
}

std::optional<NSDate> dateOfType(const SVCloudSyncingObject& object, int type) {
    return type == Picker::kCreationDateType ? object.creationDate() : object.modificationDate();
}

// Registered for the attachment view's debug menu.
const bool datePickerRegistered = [] {
    SVAttachmentViewDebugActions::shared().showDatePickerWindow =
        [](int type, const std::shared_ptr<SVAttachment>& attachment) {
            if (auto picker = Picker::datePickerWindowWithType(type, attachment))
                picker->showWindow(nullptr);
        };
    return true;
}();

const NSNibRegistration datePickerInterface(SVMDatePickerDebugWindowNibName, [](NSNibBuilderContext& c) {
    auto owner = c.ownerAs<Picker>();
    if (!owner)
        return false;
    auto window = c.addTopLevel(NSWindow::make(NSMakeRect(0, 0, 320, 96)));
    // The title depends on the type, so the factory sets _type before the window is built.
    window->setTitle(titleForType(owner->type()));
    auto content = c.add(std::make_shared<NSView>(NSMakeRect(0, 0, 320, 96)));
    window->setContentView(content);
    Picker::Outlets outlets;
    outlets.dateField = c.add(NSTextField::textFieldWithString({}));
    outlets.dateField->setFrame(NSMakeRect(16, 56, 288, 24));
    content->addSubview(outlets.dateField);
    const std::pair<const char*, const char*> buttons[] = {{"Cancel", "cancel:"}, {"Set", "set:"}};
    // Each button is 72 wide and the step is 88: the first spans 144 to 216 and the second 232 to
    // 304, which is also the right edge of the date field (16 + 288).
    CGFloat x = 144;
    for (const auto& [title, selector] : buttons) {
        auto button = c.add(std::make_shared<NSButton>(NSMakeRect(x, 16, 72, 24)));
        button->setTitle(title);
        button->setTarget(owner);
        button->setAction(selector);
        content->addSubview(button);
        x += 88;
    }
    owner->setOutlets(std::move(outlets));
    owner->setWindow(window);
    return true;
});

} // namespace

bool SVSetObjectDateUndoably(const std::shared_ptr<NSObject>& object, int type, std::optional<NSDate> date,
                             const std::shared_ptr<NSUndoManager>& undoManager) {
    auto dated = std::dynamic_pointer_cast<SVCloudSyncingObject>(object);
    auto context = dated ? dated->managedObjectContext() : nullptr;
    if (!context)
        return false;
    std::optional<NSDate> previous;
    bool saved = false;
    // The old date is read in the same block that writes the new one, so the undo step restores
    // what this change replaced. An empty previous date is restored as empty.
    context->performBlockAndWait([&] {
        previous = dateOfType(*dated, type);
        if (type == Picker::kCreationDateType)
            dated->setCreationDate(date);
        else
            dated->setModificationDate(date);
        dated->updateChangeCount();
        saved = sv_save(*context);
        if (!saved)
            context->rollback();
    });
    if (!saved || !undoManager)
        return saved;
    // The undo manager keeps the block, so a strong pointer to the manager inside it would form a
    // cycle. If the object is gone by then, the undo does nothing.
    std::weak_ptr<SVCloudSyncingObject> weakObject = dated;
    std::weak_ptr<NSUndoManager> weakManager = undoManager;
    undoManager->registerUndo(dated, [weakObject, weakManager, type, previous] {
        // Calling the same function registers the opposite change while the manager is undoing,
        // which makes it the redo step: after a change from A to B, undo writes A and registers B.
        if (auto again = weakObject.lock())
            (void)SVSetObjectDateUndoably(again, type, previous, weakManager.lock());
    });
    undoManager->setActionName(titleForType(type));
    return true;
}

std::shared_ptr<Picker> Picker::datePickerWindowWithType(int type,
                                                         const std::shared_ptr<NSObject>& representedObject) {
    auto dated = std::dynamic_pointer_cast<SVCloudSyncingObject>(representedObject);
    if ((type != kCreationDateType && type != kModificationDateType) || !dated)
        return nullptr;
    auto picker = std::make_shared<Picker>();
    picker->_type = type;
    picker->_representedObject = representedObject;
    std::optional<NSDate> present;
    // Without a context the date is not read, and the picker starts at the current time, as it
    // does for an object whose date is empty.
    if (auto context = dated->managedObjectContext())
        context->performBlockAndWait([&] { present = dateOfType(*dated, type); });
    picker->_dateValue = present.value_or(NSDate::now());
    return picker;
}

void Picker::setDateValue(NSDate date) {
    _dateValue = date;
    if (_outlets.dateField)
        _outlets.dateField->setStringValue(date.iso8601String());
}

void Picker::windowDidLoad() {
    NSWindowController::windowDidLoad();
    // The field exists only now, so the stored value is set again to fill it.
    setDateValue(_dateValue);
    auto self = std::static_pointer_cast<Picker>(shared_from_this());
    auto& shown = shownPickers();
    if (std::find(shown.begin(), shown.end(), self) == shown.end())
        shown.push_back(self);
}

bool Picker::set(const id& sender) {
    (void)sender;
    // What the field says when it reads as a date; the picker's own value otherwise.
    if (_outlets.dateField)
        if (auto typed = NSDate::fromISO8601(_outlets.dateField->stringValue()))
            _dateValue = *typed;
    auto manager = _undoManager ? _undoManager : SVSharedUndoManagerPointer();
    // The object is held weakly; if it is gone, the call gets a null pointer and returns false.
    // The window closes whether or not the save worked.
    const bool saved = SVSetObjectDateUndoably(representedObject(), _type, _dateValue, manager);
    if (!saved)
        SVLog::ui().error("The date could not be saved");
    closePicker();
    return saved;
}

void Picker::cancel(const id& sender) {
    (void)sender;
    closePicker();
}

void Picker::closePicker() {
    // Erasing the list entry may drop the last other reference to this picker, so self keeps it
    // valid until close() returns.
    auto self = std::static_pointer_cast<Picker>(shared_from_this());
    auto& shown = shownPickers();
    shown.erase(std::remove(shown.begin(), shown.end(), self), shown.end());
    close();
}

bool Picker::respondsToAction(const std::string& selector) const {
    return selector == "set:" || selector == "cancel:" || NSWindowController::respondsToAction(selector);
}

bool Picker::performAction(const std::string& selector, const id& sender) {
    if (selector == "set:") {
        (void)set(sender);
        // True means that the selector was handled, not that the date was saved.
        return true;
    }
    if (selector == "cancel:") {
        cancel(sender);
        return true;
    }
    return NSWindowController::performAction(selector, sender);
}

std::vector<std::shared_ptr<Picker>> Picker::standin_shownPickers() {
    return shownPickers();
}
