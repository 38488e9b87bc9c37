#pragma once
// The debug tools' date picker: a small window that changes the creation date (type 3) or the
// modification date (type 2) of the object it was opened for. It starts at the object's present
// date; "Set" writes the date shown and saves it as one step of undo, "Cancel" changes nothing.
// Either closes the window. The attachment view's debug menu opens it ("Change Creation Date",
// "Change Modification Date").
#include "appkit/NSWindowController.h"
#include "foundation/NSDate.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSTextField;
class NSUndoManager;

inline const std::string SVMDatePickerDebugWindowNibName = "SVMDatePickerDebugWindow";

class SVMDatePickerDebugWindowController : public NSWindowController {
public:
    static constexpr int kModificationDateType = 2;
    static constexpr int kCreationDateType = 3;

    // nullptr for a type other than 2 or 3 or an object without dates.
    [[nodiscard]] static std::shared_ptr<SVMDatePickerDebugWindowController>
    datePickerWindowWithType(int type, const std::shared_ptr<NSObject>& representedObject);
    SVMDatePickerDebugWindowController() : NSWindowController(SVMDatePickerDebugWindowNibName) {}

    int type() const { return _type; }
    std::shared_ptr<NSObject> representedObject() const { return _representedObject.lock(); }
    // The date the picker shows.
    NSDate dateValue() const { return _dateValue; }
    void setDateValue(NSDate date);
    // The undo manager the change is registered with; the store's shared one unless set.
    void setUndoManager(std::shared_ptr<NSUndoManager> undoManager) { _undoManager = std::move(undoManager); }

    // The buttons: "Set" writes the date and closes; "Cancel" only closes. `set` answers whether the
    // store took the date.
    bool set(const id& sender);
    void cancel(const id& sender);

    void windowDidLoad() override;
    bool respondsToAction(const std::string& selector) const override;
    [[nodiscard]] bool performAction(const std::string& selector, const id& sender) override;

    // The pickers shown and not yet closed, the last shown last (the screen, for a host that
    // drives the window).
    static std::vector<std::shared_ptr<SVMDatePickerDebugWindowController>> standin_shownPickers();

    struct Outlets {
        std::shared_ptr<NSTextField> dateField;
    };
    void setOutlets(Outlets outlets) { _outlets = std::move(outlets); }
    const Outlets& outlets() const { return _outlets; }

private:
    void closePicker();

    int _type = kCreationDateType;
    std::weak_ptr<NSObject> _representedObject;
    NSDate _dateValue;
    std::shared_ptr<NSUndoManager> _undoManager;
    Outlets _outlets;
};

// Sets the creation date (type 3) or modification date (type 2) of the object and saves its
// context, registering the inverse with `undoManager` (none: not undoable). False when the object
// has no context or its save failed (the change is then rolled back).
bool SVSetObjectDateUndoably(const std::shared_ptr<NSObject>& object, int type, std::optional<NSDate> date,
                             const std::shared_ptr<NSUndoManager>& undoManager);
