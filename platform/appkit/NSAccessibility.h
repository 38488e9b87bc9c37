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
extern const std::string NSAccessibilityButtonRole;
extern const std::string NSAccessibilityCheckBoxRole;
extern const std::string NSAccessibilityGroupRole;
extern const std::string NSAccessibilityImageRole;
extern const std::string NSAccessibilityStaticTextRole;
extern const std::string NSAccessibilityTextFieldRole;
extern const std::string NSAccessibilityTextAreaRole;
extern const std::string NSAccessibilityScrollAreaRole;
extern const std::string NSAccessibilityScrollBarRole;
extern const std::string NSAccessibilityProgressIndicatorRole;
extern const std::string NSAccessibilityMenuRole;
extern const std::string NSAccessibilityMenuItemRole;
extern const std::string NSAccessibilityMenuButtonRole;
extern const std::string NSAccessibilityPopUpButtonRole;
extern const std::string NSAccessibilityWindowRole;
extern const std::string NSAccessibilityTableRole;
extern const std::string NSAccessibilityRowRole;
extern const std::string NSAccessibilityColumnRole;
extern const std::string NSAccessibilityCellRole;
extern const std::string NSAccessibilityUnknownRole;
extern const std::string NSAccessibilityTableRowSubrole;

// The standard spoken description of a role ("table", "cell", "button"...); the subrole refines
// it where it has one of its own. An unknown role answers "unknown".
std::string NSAccessibilityRoleDescription(const std::string& role, const std::string& subrole = {});

// ---- Notifications ----
extern const std::string NSAccessibilityLayoutChangedNotification;
extern const std::string NSAccessibilityAnnouncementRequestedNotification;
extern const std::string NSAccessibilityValueChangedNotification;
extern const std::string NSAccessibilityFocusedUIElementChangedNotification;
extern const std::string NSAccessibilitySelectedTextChangedNotification;
extern const std::string NSAccessibilitySelectedCellsChangedNotification;
extern const std::string NSAccessibilityAnnouncementKey;
extern const std::string NSAccessibilityPriorityKey;

// ---- Actions ----
extern const std::string NSAccessibilityPressAction;
extern const std::string NSAccessibilityShowMenuAction;

// ---- Attributes of the older interface ----
extern const std::string NSAccessibilityRoleAttribute;
extern const std::string NSAccessibilitySubroleAttribute;
extern const std::string NSAccessibilityRoleDescriptionAttribute;
extern const std::string NSAccessibilityDescriptionAttribute; // the label
extern const std::string NSAccessibilityTitleAttribute;
extern const std::string NSAccessibilityHelpAttribute;
extern const std::string NSAccessibilityValueAttribute;
extern const std::string NSAccessibilityIdentifierAttribute;
extern const std::string NSAccessibilityEnabledAttribute;
extern const std::string NSAccessibilityFocusedAttribute;
extern const std::string NSAccessibilityParentAttribute;
extern const std::string NSAccessibilityChildrenAttribute;
extern const std::string NSAccessibilityFocusedUIElementAttribute;
extern const std::string NSAccessibilitySharedFocusElementsAttribute;
extern const std::string NSAccessibilityPositionAttribute; // an NSValue point
extern const std::string NSAccessibilitySizeAttribute;     // an NSValue size
extern const std::string NSAccessibilityFrameAttribute;    // an NSValue rect
extern const std::string NSAccessibilityIndexAttribute;
extern const std::string NSAccessibilityHeaderAttribute;
extern const std::string NSAccessibilityRowsAttribute;
extern const std::string NSAccessibilityColumnsAttribute;
extern const std::string NSAccessibilityRowCountAttribute;
extern const std::string NSAccessibilityColumnCountAttribute;
extern const std::string NSAccessibilitySelectedCellsAttribute;
extern const std::string NSAccessibilityColumnHeaderUIElementsAttribute;
extern const std::string NSAccessibilityRowHeaderUIElementsAttribute;
extern const std::string NSAccessibilityRowIndexRangeAttribute;    // an NSValue range
extern const std::string NSAccessibilityColumnIndexRangeAttribute; // an NSValue range
extern const std::string NSAccessibilityNumberOfCharactersAttribute;
extern const std::string NSAccessibilitySelectedTextAttribute;
extern const std::string NSAccessibilitySelectedTextRangeAttribute;
extern const std::string NSAccessibilitySelectedTextRangesAttribute;
extern const std::string NSAccessibilityVisibleCharacterRangeAttribute;
// Parameterized: the parameter is an NSValue range, point or an integer index as the name says;
// the cell attribute takes an array of two integers (column, row).
extern const std::string NSAccessibilityStringForRangeParameterizedAttribute;
extern const std::string NSAccessibilityAttributedStringForRangeParameterizedAttribute;
extern const std::string NSAccessibilityRTFForRangeParameterizedAttribute;
extern const std::string NSAccessibilityBoundsForRangeParameterizedAttribute;
extern const std::string NSAccessibilityRangeForPositionParameterizedAttribute;
extern const std::string NSAccessibilityRangeForIndexParameterizedAttribute;
extern const std::string NSAccessibilityStyleRangeForIndexParameterizedAttribute;
extern const std::string NSAccessibilityCellForColumnAndRowParameterizedAttribute;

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
// Notifications posted so far in this process (main thread), oldest first; past 4096 the oldest
// half is let go.
std::vector<NSAccessibilityPostedNotification> NSAccessibilityPostedNotifications();
void NSAccessibilityClearPostedNotifications();
