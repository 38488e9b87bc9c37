#pragma once
// Accessibility: what an assistive technology asks of the elements of a user interface, and the
// notifications posted to it.
//
// NSAccessibility is the protocol every element answers (views, NSAccessibilityElement and any
// object that adopts it): what it is (role, subrole, label, title, value), where it sits in the
// tree (parent, children, focus), where it is on screen, its place in a table (index, index
// ranges, rows, columns, cells), its actions with their descriptions, the text it shows, and the
// older attribute interface (attributes by name, with or without a parameter), which by default
// answers from the named operations. Every default answers "nothing": empty, nil, zero.
//
// Screen coordinates: origin at the bottom left of the screen, Y up (what a window's
// convertRectToScreen answers).
//
// Posted notifications are recorded so that tests and hosts can read them.
#include "foundation/NSAny.h"
#include "foundation/NSData.h"
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include <memory>
#include <string>
#include <vector>

class NSAttributedString;
class NSView;

// ---- Roles and subroles ----
inline const std::string NSAccessibilityButtonRole = "AXButton";
inline const std::string NSAccessibilityCheckBoxRole = "AXCheckBox";
inline const std::string NSAccessibilityGroupRole = "AXGroup";
inline const std::string NSAccessibilityImageRole = "AXImage";
inline const std::string NSAccessibilityStaticTextRole = "AXStaticText";
inline const std::string NSAccessibilityTextFieldRole = "AXTextField";
inline const std::string NSAccessibilityTextAreaRole = "AXTextArea";
inline const std::string NSAccessibilityScrollAreaRole = "AXScrollArea";
inline const std::string NSAccessibilityScrollBarRole = "AXScrollBar";
inline const std::string NSAccessibilityProgressIndicatorRole = "AXProgressIndicator";
inline const std::string NSAccessibilityMenuRole = "AXMenu";
inline const std::string NSAccessibilityMenuItemRole = "AXMenuItem";
inline const std::string NSAccessibilityMenuButtonRole = "AXMenuButton";
inline const std::string NSAccessibilityPopUpButtonRole = "AXPopUpButton";
inline const std::string NSAccessibilityWindowRole = "AXWindow";
inline const std::string NSAccessibilityTableRole = "AXTable";
inline const std::string NSAccessibilityRowRole = "AXRow";
inline const std::string NSAccessibilityColumnRole = "AXColumn";
inline const std::string NSAccessibilityCellRole = "AXCell";
inline const std::string NSAccessibilityUnknownRole = "AXUnknown";
inline const std::string NSAccessibilityTableRowSubrole = "AXTableRow";

// The standard spoken description of a role ("table", "cell", "button"...); the subrole refines
// it where it has one of its own. An unknown role answers "unknown".
std::string NSAccessibilityRoleDescription(const std::string& role, const std::string& subrole = {});

// ---- Notifications ----
inline const std::string NSAccessibilityLayoutChangedNotification = "AXLayoutChanged";
inline const std::string NSAccessibilityAnnouncementRequestedNotification = "AXAnnouncementRequested";
inline const std::string NSAccessibilityValueChangedNotification = "AXValueChanged";
inline const std::string NSAccessibilityFocusedUIElementChangedNotification = "AXFocusedUIElementChanged";
inline const std::string NSAccessibilitySelectedTextChangedNotification = "AXSelectedTextChanged";
inline const std::string NSAccessibilitySelectedCellsChangedNotification = "AXSelectedCellsChanged";
inline const std::string NSAccessibilityAnnouncementKey = "AXAnnouncementKey";
inline const std::string NSAccessibilityPriorityKey = "AXPriorityKey";

// ---- Actions ----
inline const std::string NSAccessibilityPressAction = "AXPress";
inline const std::string NSAccessibilityShowMenuAction = "AXShowMenu";

// ---- Attributes of the older interface ----
inline const std::string NSAccessibilityRoleAttribute = "AXRole";
inline const std::string NSAccessibilitySubroleAttribute = "AXSubrole";
inline const std::string NSAccessibilityRoleDescriptionAttribute = "AXRoleDescription";
inline const std::string NSAccessibilityDescriptionAttribute = "AXDescription"; // the label
inline const std::string NSAccessibilityTitleAttribute = "AXTitle";
inline const std::string NSAccessibilityHelpAttribute = "AXHelp";
inline const std::string NSAccessibilityValueAttribute = "AXValue";
inline const std::string NSAccessibilityIdentifierAttribute = "AXIdentifier";
inline const std::string NSAccessibilityEnabledAttribute = "AXEnabled";
inline const std::string NSAccessibilityFocusedAttribute = "AXFocused";
inline const std::string NSAccessibilityParentAttribute = "AXParent";
inline const std::string NSAccessibilityChildrenAttribute = "AXChildren";
inline const std::string NSAccessibilityFocusedUIElementAttribute = "AXFocusedUIElement";
inline const std::string NSAccessibilitySharedFocusElementsAttribute = "AXSharedFocusElements";
inline const std::string NSAccessibilityPositionAttribute = "AXPosition"; // an NSValue point
inline const std::string NSAccessibilitySizeAttribute = "AXSize";         // an NSValue size
inline const std::string NSAccessibilityFrameAttribute = "AXFrame";       // an NSValue rect
inline const std::string NSAccessibilityIndexAttribute = "AXIndex";
inline const std::string NSAccessibilityHeaderAttribute = "AXHeader";
inline const std::string NSAccessibilityRowsAttribute = "AXRows";
inline const std::string NSAccessibilityColumnsAttribute = "AXColumns";
inline const std::string NSAccessibilityRowCountAttribute = "AXRowCount";
inline const std::string NSAccessibilityColumnCountAttribute = "AXColumnCount";
inline const std::string NSAccessibilitySelectedCellsAttribute = "AXSelectedCells";
inline const std::string NSAccessibilityColumnHeaderUIElementsAttribute = "AXColumnHeaderUIElements";
inline const std::string NSAccessibilityRowHeaderUIElementsAttribute = "AXRowHeaderUIElements";
inline const std::string NSAccessibilityRowIndexRangeAttribute = "AXRowIndexRange";       // an NSValue range
inline const std::string NSAccessibilityColumnIndexRangeAttribute = "AXColumnIndexRange"; // an NSValue range
inline const std::string NSAccessibilityNumberOfCharactersAttribute = "AXNumberOfCharacters";
inline const std::string NSAccessibilitySelectedTextAttribute = "AXSelectedText";
inline const std::string NSAccessibilitySelectedTextRangeAttribute = "AXSelectedTextRange";
inline const std::string NSAccessibilitySelectedTextRangesAttribute = "AXSelectedTextRanges";
inline const std::string NSAccessibilityVisibleCharacterRangeAttribute = "AXVisibleCharacterRange";
// Parameterized: the parameter is an NSValue range, point or an integer index as the name says;
// the cell attribute takes an array of two integers (column, row).
inline const std::string NSAccessibilityStringForRangeParameterizedAttribute = "AXStringForRange";
inline const std::string NSAccessibilityAttributedStringForRangeParameterizedAttribute =
    "AXAttributedStringForRange";
inline const std::string NSAccessibilityRTFForRangeParameterizedAttribute = "AXRTFForRange";
inline const std::string NSAccessibilityBoundsForRangeParameterizedAttribute = "AXBoundsForRange";
inline const std::string NSAccessibilityRangeForPositionParameterizedAttribute = "AXRangeForPosition";
inline const std::string NSAccessibilityRangeForIndexParameterizedAttribute = "AXRangeForIndex";
inline const std::string NSAccessibilityStyleRangeForIndexParameterizedAttribute = "AXStyleRangeForIndex";
inline const std::string NSAccessibilityCellForColumnAndRowParameterizedAttribute = "AXCellForColumnAndRow";

// ---- The element protocol ----
class NSAccessibility {
public:
    virtual ~NSAccessibility() = default;

    // What the element is.
    virtual bool isAccessibilityElement() const { return false; }
    virtual std::string accessibilityRole() const { return {}; }
    virtual std::string accessibilitySubrole() const { return {}; }
    // Default: NSAccessibilityRoleDescription of the role and subrole ("" without a role).
    virtual std::string accessibilityRoleDescription() const;
    virtual std::string accessibilityLabel() const { return {}; }
    virtual std::string accessibilityTitle() const { return {}; }
    virtual std::string accessibilityHelp() const { return {}; }
    virtual NSAny accessibilityValue() const { return {}; }
    virtual std::string accessibilityIdentifier() const { return {}; }
    virtual bool isAccessibilityEnabled() const { return true; }

    // Where it sits in the tree.
    virtual id accessibilityParent() const { return nullptr; }
    virtual std::vector<id> accessibilityChildren() const { return {}; }
    // The element among this one and its descendants that has the keyboard focus.
    virtual id accessibilityFocusedUIElement() const { return nullptr; }
    virtual bool isAccessibilityFocused() const { return false; }
    // Elements that share the focus with this one (a list that follows a search field's typing).
    virtual std::vector<id> accessibilitySharedFocusElements() const { return {}; }

    // Where it is: in screen coordinates, and relative to its parent (a view parent: in the view's
    // own coordinates; another parent: offset from the parent's screen frame). The default of the
    // second is derived from the first.
    virtual NSRect accessibilityFrame() const { return NSZeroRect; }
    virtual NSRect accessibilityFrameInParentSpace() const;

    // Its place in a table.
    virtual NSInteger accessibilityIndex() const { return 0; }
    virtual NSRange accessibilityRowIndexRange() const { return {}; }
    virtual NSRange accessibilityColumnIndexRange() const { return {}; }
    virtual std::vector<id> accessibilityRows() const { return {}; }
    virtual std::vector<id> accessibilityColumns() const { return {}; }
    virtual NSInteger accessibilityRowCount() const { return 0; }
    virtual NSInteger accessibilityColumnCount() const { return 0; }
    virtual std::vector<id> accessibilitySelectedCells() const { return {}; }
    virtual void setAccessibilitySelectedCells(const std::vector<id>& cells) { (void)cells; }
    virtual id accessibilityCellForColumn(NSInteger column, NSInteger row) const {
        (void)column, (void)row;
        return nullptr;
    }
    virtual std::vector<id> accessibilityColumnHeaderUIElements() const { return {}; }
    virtual std::vector<id> accessibilityRowHeaderUIElements() const { return {}; }
    virtual id accessibilityHeader() const { return nullptr; }

    // Actions: their names, a description of each ("" for a name the element does not offer),
    // and performing one (a name it does not offer does nothing).
    virtual std::vector<std::string> accessibilityActionNames() const { return {}; }
    virtual std::string accessibilityActionDescription(const std::string& action) const;
    virtual void accessibilityPerformAction(const std::string& action) { (void)action; }

    // The text it shows (UTF-16 ranges).
    virtual NSInteger accessibilityNumberOfCharacters() const { return 0; }
    virtual std::u16string accessibilityStringForRange(NSRange range) const {
        (void)range;
        return {};
    }
    virtual std::shared_ptr<NSAttributedString> accessibilityAttributedStringForRange(NSRange range) const {
        (void)range;
        return nullptr;
    }
    virtual NSData accessibilityRTFForRange(NSRange range) const {
        (void)range;
        return {};
    }
    virtual NSRect accessibilityFrameForRange(NSRange range) const {
        (void)range;
        return NSZeroRect;
    }
    virtual NSRange accessibilitySelectedTextRange() const { return {}; }
    virtual std::vector<NSRange> accessibilitySelectedTextRanges() const { return {}; }
    virtual NSRange accessibilityVisibleCharacterRange() const { return {}; }
    virtual NSRange accessibilityRangeForPosition(NSPoint point) const {
        (void)point;
        return {};
    }
    virtual NSRange accessibilityRangeForIndex(NSInteger index) const {
        (void)index;
        return {};
    }
    virtual NSRange accessibilityStyleRangeForIndex(NSInteger index) const {
        (void)index;
        return {};
    }

    // The older interface. The defaults answer from the operations above: the attribute names
    // that fit the role (every element: role, subrole, role description, description, title,
    // help, value, identifier, enabled, focused, parent, children, position, size; tables,
    // rows, columns, cells and texts add theirs), each value as an NSAny (elements as objects,
    // lists as arrays, ranges, points, sizes and rectangles as NSValue objects, texts as UTF-8).
    // Nothing is settable by default; setting does nothing.
    virtual std::vector<std::string> accessibilityAttributeNames() const;
    virtual NSAny accessibilityAttributeValue(const std::string& attribute) const;
    virtual bool accessibilityIsAttributeSettable(const std::string& attribute) const {
        (void)attribute;
        return false;
    }
    virtual void accessibilitySetValue(const NSAny& value, const std::string& attribute) {
        (void)value, (void)attribute;
    }
    virtual std::vector<std::string> accessibilityParameterizedAttributeNames() const;
    // accessibilityAttributeValue:forParameter:
    virtual NSAny accessibilityAttributeValueForParameter(const std::string& attribute,
                                                          const NSAny& parameter) const;
};

// The protocol of an object, sharing its ownership; nullptr when it does not adopt it.
std::shared_ptr<NSAccessibility> NSAccessibilityOf(const id& object);

// A rectangle of a view (in its own coordinates) in screen coordinates. A view outside a window
// answers its rectangle in the coordinates of the top of its view tree.
NSRect NSAccessibilityFrameInView(const NSView* view, NSRect rect);
NSRect NSAccessibilityFrameInView(const std::shared_ptr<NSView>& view, NSRect rect);

// ---- Posted notifications ----
struct NSAccessibilityPostedNotification {
    std::weak_ptr<NSObject> element;
    std::string name;
    NSDictionary userInfo;
};

void NSAccessibilityPostNotification(const std::shared_ptr<NSObject>& element, const std::string& name);
void NSAccessibilityPostNotificationWithUserInfo(const std::shared_ptr<NSObject>& element,
                                                 const std::string& name, NSDictionary userInfo);
// Notifications posted so far in this process (main thread), oldest first.
std::vector<NSAccessibilityPostedNotification> NSAccessibilityPostedNotifications();
void NSAccessibilityClearPostedNotifications();
