/*
 * Answers accessibility queries made by string name: a name is matched to a typed accessor of the
 * element, and the result is boxed in an NSAny, with nil for a name that is not known. The role of
 * an element decides which names it lists, but not which ones it answers. Frames are exchanged in
 * screen coordinates, and helpers convert them to and from views and parents. Posted notifications
 * go into one recorder for the whole process, behind a mutex, from which callers take copies. The
 * string constants at the end are the keys that the lookup tables copy on first use.
 */
#include "appkit/NSAccessibility.h"
#include "appkit/NSView.h"
#include "appkit/NSWindow.h"
#include "foundation/ConstantInitialization.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSString.h"
#include "foundation/NSValue.h"
#include <algorithm>
#include <map>
#include <mutex>

namespace {

// The mutex guards the list, and the functions that post, read and clear all take it before they
// touch the list.
struct Recorder {
    std::mutex mutex;
    std::vector<NSAccessibilityPostedNotification> posted;
};
// A local static is made on first use, so a post works even while other translation units are
// still being initialized, and the language makes its construction thread-safe.
Recorder& recorder() {
    static Recorder r;
    return r;
}

// The result has one entry for each object, in the same order, so a client can rely on its count
// and positions. An empty list gives an empty array, not nil.
NSArray objectsArray(const std::vector<id>& objects) {
    NSArray array;
    array.reserve(objects.size());
    for (const auto& object : objects)
        array.emplace_back(object);
    return array;
}

NSAny rangeValue(NSRange range) {
    return NSAny(NSValue::valueWithRange(range));
}

// Empty text stands for "not set" in the typed accessors, and a client sees that as nil instead of
// as an empty string.
NSAny stringOrNil(const std::string& text) {
    return text.empty() ? NSAny() : NSAny(text);
}

// Both name lists, plain and parameterized, ask this one function, so a role added here gains the
// text attributes in both at once.
bool isTextRole(const std::string& role) {
    return role == NSAccessibilityTextAreaRole || role == NSAccessibilityTextFieldRole ||
           role == NSAccessibilityStaticTextRole;
}

} // namespace

// The subrole wins over the role: AXRow with AXTableRow gives "table row", while AXRow alone gives
// "row". An empty role gives an empty description whatever the subrole is, and a role without an
// entry gives "unknown".
std::string NSAccessibilityRoleDescription(const std::string& role, const std::string& subrole) {
    // The maps are built once, on the first call, from copies of the constants. That call must
    // therefore come after the constants have their values.
    static const std::map<std::string, std::string> subroles = {
        {NSAccessibilityTableRowSubrole, "table row"},
    };
    static const std::map<std::string, std::string> roles = {
        {NSAccessibilityButtonRole, "button"},
        {NSAccessibilityCheckBoxRole, "check box"},
        {NSAccessibilityGroupRole, "group"},
        {NSAccessibilityImageRole, "image"},
        {NSAccessibilityStaticTextRole, "text"},
        {NSAccessibilityTextFieldRole, "text field"},
        {NSAccessibilityTextAreaRole, "text entry area"},
        {NSAccessibilityScrollAreaRole, "scroll area"},
        {NSAccessibilityScrollBarRole, "scroll bar"},
        {NSAccessibilityProgressIndicatorRole, "progress indicator"},
        {NSAccessibilityMenuRole, "menu"},
        {NSAccessibilityMenuItemRole, "menu item"},
        {NSAccessibilityMenuButtonRole, "menu button"},
        {NSAccessibilityPopUpButtonRole, "pop up button"},
        {NSAccessibilityWindowRole, "window"},
        {NSAccessibilityTableRole, "table"},
        {NSAccessibilityRowRole, "row"},
        {NSAccessibilityColumnRole, "column"},
        {NSAccessibilityCellRole, "cell"},
    };
    if (role.empty())
        return {};
    // A subrole that has no entry is no error, and the search goes on with the role.
    if (auto it = subroles.find(subrole); it != subroles.end())
        return it->second;
    auto it = roles.find(role);
    return it == roles.end() ? std::string("unknown") : it->second;
}

// The text is derived from the element's role and subrole, so an element that reports those two
// needs no description of its own.
std::string NSAccessibility::accessibilityRoleDescription() const {
    return NSAccessibilityRoleDescription(accessibilityRole(), accessibilitySubrole());
}

// An empty result has two meanings: the element does not offer the action, or it offers one that
// has no text here. An element that offers just AXPress gives "press" for it and an empty string
// for AXShowMenu.
std::string NSAccessibility::accessibilityActionDescription(const std::string& action) const {
    const auto names = accessibilityActionNames();
    if (std::ranges::find(names, action) == names.end())
        return {};
    if (action == NSAccessibilityPressAction)
        return "press";
    if (action == NSAccessibilityShowMenuAction)
        return "show menu";
    return {};
}

// The element reports its frame in screen coordinates, and the way back depends on the parent: a
// view converts through its window, another accessibility element has its origin subtracted, and
// without a usable parent the screen frame is returned as it is.
NSRect NSAccessibility::accessibilityFrameInParentSpace() const {
    const NSRect frame = accessibilityFrame();
    auto parent = accessibilityParent();
    // Views are tried before other elements because a view has a coordinate system of its own,
    // which subtracting two origins would not take into account.
    if (auto view = std::dynamic_pointer_cast<NSView>(parent)) {
        auto window = view->window();
        // Without a window there is no screen conversion to undo. NSAccessibilityFrameInView
        // likewise stops at window coordinates in that case, so the two stay inverse to each
        // other.
        const NSRect inWindow = window ? window->convertRectFromScreen(frame) : frame;
        // A null source view means that the rectangle is in window coordinates.
        return view->convertRectFromView(inWindow, nullptr);
    }
    // This also covers a null parent, for which NSAccessibilityOf returns null.
    auto element = NSAccessibilityOf(parent);
    if (!element)
        return frame;
    const NSRect parentFrame = element->accessibilityFrame();
    // With an element at (110, 220) and a parent at (100, 200) the origin becomes (10, 20). The
    // size is kept, since both frames use the same screen units.
    return NSMakeRect(frame.origin.x - parentFrame.origin.x, frame.origin.y - parentFrame.origin.y,
                      frame.size.width, frame.size.height);
}

// Lists 14 names for every element and then adds those of its role. Being listed does not promise
// a value: an element without a title lists AXTitle and still answers nil for it.
std::vector<std::string> NSAccessibility::accessibilityAttributeNames() const {
    std::vector<std::string> names = {
        NSAccessibilityRoleAttribute,
        NSAccessibilitySubroleAttribute,
        NSAccessibilityRoleDescriptionAttribute,
        NSAccessibilityDescriptionAttribute,
        NSAccessibilityTitleAttribute,
        NSAccessibilityHelpAttribute,
        NSAccessibilityValueAttribute,
        NSAccessibilityIdentifierAttribute,
        NSAccessibilityEnabledAttribute,
        NSAccessibilityFocusedAttribute,
        NSAccessibilityParentAttribute,
        NSAccessibilityChildrenAttribute,
        NSAccessibilityPositionAttribute,
        NSAccessibilitySizeAttribute,
    };
    const std::string role = accessibilityRole();
    // At most one branch below applies. A table ends with 21 names, a row, column or cell with 16,
    // a text element with 19, and a button keeps the 14.
    auto add = [&](std::initializer_list<std::string> more) { names.insert(names.end(), more); };
    if (role == NSAccessibilityTableRole) {
        add({NSAccessibilityRowsAttribute, NSAccessibilityColumnsAttribute, NSAccessibilityRowCountAttribute,
             NSAccessibilityColumnCountAttribute, NSAccessibilitySelectedCellsAttribute,
             NSAccessibilityColumnHeaderUIElementsAttribute, NSAccessibilityRowHeaderUIElementsAttribute});
    } else if (role == NSAccessibilityRowRole || role == NSAccessibilityColumnRole) {
        add({NSAccessibilityIndexAttribute, NSAccessibilityHeaderAttribute});
    } else if (role == NSAccessibilityCellRole) {
        add({NSAccessibilityRowIndexRangeAttribute, NSAccessibilityColumnIndexRangeAttribute});
    } else if (isTextRole(role)) {
        add({NSAccessibilityNumberOfCharactersAttribute, NSAccessibilitySelectedTextAttribute,
             NSAccessibilitySelectedTextRangeAttribute, NSAccessibilitySelectedTextRangesAttribute,
             NSAccessibilityVisibleCharacterRangeAttribute});
    }
    return names;
}

// The lookup does not ask for the role, so an attribute outside the element's own list is still
// answered with whatever its accessor returns. A name without a reader gives nil.
NSAny NSAccessibility::accessibilityAttributeValue(const std::string& attribute) const {
    using Reader = NSAny (*)(const NSAccessibility&);
    // The lambdas capture nothing and so convert to plain function pointers. The element comes in
    // as an argument, which lets one static table serve all elements. A new attribute needs a
    // reader here and, if clients are to discover it, a place in accessibilityAttributeNames.
    static const std::map<std::string, Reader> readers = {
        {NSAccessibilityRoleAttribute,
         [](const NSAccessibility& e) { return stringOrNil(e.accessibilityRole()); }},
        {NSAccessibilitySubroleAttribute,
         [](const NSAccessibility& e) { return stringOrNil(e.accessibilitySubrole()); }},
        {NSAccessibilityRoleDescriptionAttribute,
         [](const NSAccessibility& e) { return stringOrNil(e.accessibilityRoleDescription()); }},
        {NSAccessibilityDescriptionAttribute,
         [](const NSAccessibility& e) { return stringOrNil(e.accessibilityLabel()); }},
        {NSAccessibilityTitleAttribute,
         [](const NSAccessibility& e) { return stringOrNil(e.accessibilityTitle()); }},
        {NSAccessibilityHelpAttribute,
         [](const NSAccessibility& e) { return stringOrNil(e.accessibilityHelp()); }},
        {NSAccessibilityValueAttribute, [](const NSAccessibility& e) { return e.accessibilityValue(); }},
        {NSAccessibilityIdentifierAttribute,
         [](const NSAccessibility& e) { return stringOrNil(e.accessibilityIdentifier()); }},
        {NSAccessibilityEnabledAttribute,
         [](const NSAccessibility& e) { return NSAny(e.isAccessibilityEnabled()); }},
        {NSAccessibilityFocusedAttribute,
         [](const NSAccessibility& e) { return NSAny(e.isAccessibilityFocused()); }},
        {NSAccessibilityParentAttribute,
         [](const NSAccessibility& e) { return NSAny(e.accessibilityParent()); }},
        {NSAccessibilityChildrenAttribute,
         [](const NSAccessibility& e) { return NSAny(objectsArray(e.accessibilityChildren())); }},
        {NSAccessibilityFocusedUIElementAttribute,
         [](const NSAccessibility& e) { return NSAny(e.accessibilityFocusedUIElement()); }},
        {NSAccessibilitySharedFocusElementsAttribute,
         [](const NSAccessibility& e) { return NSAny(objectsArray(e.accessibilitySharedFocusElements())); }},
        {NSAccessibilityPositionAttribute,
         [](const NSAccessibility& e) {
             // Position and size are two halves of the same frame: (10, 20, 30, 40) gives the
             // point (10, 20) here and the size 30 by 40 from the next reader.
             return NSAny(NSValue::valueWithPoint(e.accessibilityFrame().origin));
         }},
        {NSAccessibilitySizeAttribute,
         [](const NSAccessibility& e) { return NSAny(NSValue::valueWithSize(e.accessibilityFrame().size)); }},
        {NSAccessibilityFrameAttribute,
         [](const NSAccessibility& e) { return NSAny(NSValue::valueWithRect(e.accessibilityFrame())); }},
        {NSAccessibilityIndexAttribute,
         [](const NSAccessibility& e) { return NSAny(e.accessibilityIndex()); }},
        {NSAccessibilityHeaderAttribute,
         [](const NSAccessibility& e) { return NSAny(e.accessibilityHeader()); }},
        {NSAccessibilityRowsAttribute,
         [](const NSAccessibility& e) { return NSAny(objectsArray(e.accessibilityRows())); }},
        {NSAccessibilityColumnsAttribute,
         [](const NSAccessibility& e) { return NSAny(objectsArray(e.accessibilityColumns())); }},
        {NSAccessibilityRowCountAttribute,
         [](const NSAccessibility& e) { return NSAny(e.accessibilityRowCount()); }},
        {NSAccessibilityColumnCountAttribute,
         [](const NSAccessibility& e) { return NSAny(e.accessibilityColumnCount()); }},
        {NSAccessibilitySelectedCellsAttribute,
         [](const NSAccessibility& e) { return NSAny(objectsArray(e.accessibilitySelectedCells())); }},
        {NSAccessibilityColumnHeaderUIElementsAttribute,
         [](const NSAccessibility& e) {
             return NSAny(objectsArray(e.accessibilityColumnHeaderUIElements()));
         }},
        {NSAccessibilityRowHeaderUIElementsAttribute,
         [](const NSAccessibility& e) { return NSAny(objectsArray(e.accessibilityRowHeaderUIElements())); }},
        {NSAccessibilityRowIndexRangeAttribute,
         [](const NSAccessibility& e) { return rangeValue(e.accessibilityRowIndexRange()); }},
        {NSAccessibilityColumnIndexRangeAttribute,
         [](const NSAccessibility& e) { return rangeValue(e.accessibilityColumnIndexRange()); }},
        {NSAccessibilityNumberOfCharactersAttribute,
         [](const NSAccessibility& e) { return NSAny(e.accessibilityNumberOfCharacters()); }},
        {NSAccessibilitySelectedTextAttribute,
         [](const NSAccessibility& e) {
             // The selected text is read through the selected range, so an element that supplies
             // its range and its text needs nothing more. It does not pass through stringOrNil, so
             // an empty selection is not turned into nil here.
             return NSAny(NSUTF8(e.accessibilityStringForRange(e.accessibilitySelectedTextRange())));
         }},
        {NSAccessibilitySelectedTextRangeAttribute,
         [](const NSAccessibility& e) { return rangeValue(e.accessibilitySelectedTextRange()); }},
        {NSAccessibilitySelectedTextRangesAttribute,
         [](const NSAccessibility& e) {
             // Each range is boxed by itself. An element without selected ranges gives an empty
             // array.
             NSArray ranges;
             for (NSRange range : e.accessibilitySelectedTextRanges())
                 ranges.push_back(rangeValue(range));
             return NSAny(std::move(ranges));
         }},
        {NSAccessibilityVisibleCharacterRangeAttribute,
         [](const NSAccessibility& e) { return rangeValue(e.accessibilityVisibleCharacterRange()); }},
    };
    auto it = readers.find(attribute);
    return it == readers.end() ? NSAny() : it->second(*this);
}

// These names need an argument and are kept apart from the plain ones. Tables offer the cell
// lookup, text roles offer the seven range and position queries, and other roles offer none.
std::vector<std::string> NSAccessibility::accessibilityParameterizedAttributeNames() const {
    const std::string role = accessibilityRole();
    if (role == NSAccessibilityTableRole)
        return {NSAccessibilityCellForColumnAndRowParameterizedAttribute};
    if (isTextRole(role))
        return {NSAccessibilityStringForRangeParameterizedAttribute,
                NSAccessibilityAttributedStringForRangeParameterizedAttribute,
                NSAccessibilityRTFForRangeParameterizedAttribute,
                NSAccessibilityBoundsForRangeParameterizedAttribute,
                NSAccessibilityRangeForPositionParameterizedAttribute,
                NSAccessibilityRangeForIndexParameterizedAttribute,
                NSAccessibilityStyleRangeForIndexParameterizedAttribute};
    return {};
}

// Each attribute fixes the type its parameter must have, and a parameter of another type gives nil
// instead of an error. The attributes that take a pair, a point or an index are handled first,
// because what remains takes a range. As with plain attributes, the role is not checked.
NSAny NSAccessibility::accessibilityAttributeValueForParameter(const std::string& attribute,
                                                               const NSAny& parameter) const {
    if (attribute == NSAccessibilityCellForColumnAndRowParameterizedAttribute) {
        // The pair is column first, then row: [2, 5] asks for the cell in column 2 of row 5. The
        // size is tested before the entries are read, so a shorter array is turned away without
        // being indexed.
        const NSArray* pair = parameter.array();
        if (!pair || pair->size() != 2 || !(*pair)[0].isNumber() || !(*pair)[1].isNumber())
            return {};
        return NSAny(accessibilityCellForColumn((*pair)[0].integerValue(), (*pair)[1].integerValue()));
    }
    if (attribute == NSAccessibilityRangeForPositionParameterizedAttribute) {
        auto point = NSAnyPointValue(parameter);
        return point ? rangeValue(accessibilityRangeForPosition(*point)) : NSAny();
    }
    if (attribute == NSAccessibilityRangeForIndexParameterizedAttribute ||
        attribute == NSAccessibilityStyleRangeForIndexParameterizedAttribute) {
        if (!parameter.isNumber())
            return {};
        // The index is handed on without a bounds check, so the element's own methods have to cope
        // with a negative one or one past the end of the text.
        const NSInteger index = parameter.integerValue();
        return rangeValue(attribute == NSAccessibilityRangeForIndexParameterizedAttribute
                              ? accessibilityRangeForIndex(index)
                              : accessibilityStyleRangeForIndex(index));
    }
    // One unpacking serves all the queries below. A name that is not known ends here if its
    // parameter is no range, and at the last return if it is one; both give nil.
    auto range = NSAnyRangeValue(parameter);
    if (!range)
        return {};
    if (attribute == NSAccessibilityStringForRangeParameterizedAttribute)
        return NSAny(NSUTF8(accessibilityStringForRange(*range)));
    if (attribute == NSAccessibilityAttributedStringForRangeParameterizedAttribute)
        return NSAny(accessibilityAttributedStringForRange(*range));
    if (attribute == NSAccessibilityRTFForRangeParameterizedAttribute)
        return NSAny(accessibilityRTFForRange(*range));
    if (attribute == NSAccessibilityBoundsForRangeParameterizedAttribute)
        return NSAny(NSValue::valueWithRect(accessibilityFrameForRange(*range)));
    return {};
}

// The dynamic_cast finds the accessibility side of an object known only by its general type, and
// gives null for a null object or one without that side. The returned pointer shares ownership
// with the object given, so holding the element keeps the whole object alive.
std::shared_ptr<NSAccessibility> NSAccessibilityOf(const id& object) {
    auto element = dynamic_cast<NSAccessibility*>(object.get());
    return element ? std::shared_ptr<NSAccessibility>(object, element) : nullptr;
}

// Goes from view to window to screen, the way a view's content gets the screen frame that clients
// expect. A null view gives the zero rectangle, and a view outside a window gives window
// coordinates.
NSRect NSAccessibilityFrameInView(const NSView* view, NSRect rect) {
    if (!view)
        return NSZeroRect;
    // The null target stands for the window, and the cast gives it a definite pointer type for
    // overload resolution.
    const NSRect inWindow = view->convertRectToView(rect, static_cast<const NSView*>(nullptr));
    auto window = view->window();
    return window ? window->convertRectToScreen(inWindow) : inWindow;
}

// An empty shared pointer becomes a null view and so gives the zero rectangle.
NSRect NSAccessibilityFrameInView(const std::shared_ptr<NSView>& view, NSRect rect) {
    return NSAccessibilityFrameInView(view.get(), rect);
}

// Recorded just like a post with details, with an empty dictionary in their place.
void NSAccessibilityPostNotification(const std::shared_ptr<NSObject>& element, const std::string& name) {
    NSAccessibilityPostNotificationWithUserInfo(element, name, {});
}

// One lock covers both the trimming and the append, so a reader never sees the list between the
// two steps.
void NSAccessibilityPostNotificationWithUserInfo(const std::shared_ptr<NSObject>& element,
                                                 const std::string& name, NSDictionary userInfo) {
    auto& r = recorder();
    std::lock_guard lock(r.mutex);
    // Text views post on every key and selection change: only the newest are kept, so that a long
    // editing run does not grow without end.
    constexpr size_t kKept = 4096;
    if (r.posted.size() >= kKept)
        r.posted.erase(r.posted.begin(), r.posted.begin() + kKept / 2);
    // A post that finds 4096 entries drops the oldest 2048 and leaves 2049, so the list never
    // holds more than 4096. Dropping half at a time means the remaining entries are moved once in
    // about 2048 posts instead of on each one.
    r.posted.push_back({element, name, std::move(userInfo)});
}

// Returns a copy made under the lock, in posting order, so the caller can go through it while
// other threads post. Older entries may already have been trimmed, so its size is not a count of
// all posts.
std::vector<NSAccessibilityPostedNotification> NSAccessibilityPostedNotifications() {
    auto& r = recorder();
    std::lock_guard lock(r.mutex);
    return r.posted;
}

// The recorder belongs to the whole process, so code that looks for the posts of one step clears
// it before that step.
void NSAccessibilityClearPostedNotifications() {
    auto& r = recorder();
    std::lock_guard lock(r.mutex);
    r.posted.clear();
}

// The constants NSAccessibility.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSAccessibilityButtonRole = "AXButton";
// Roles are compared by their text, both here and by clients, so the strings must stay as the
// platform spells them.
VELLOE_CONSTANT_INIT const std::string NSAccessibilityCheckBoxRole = "AXCheckBox";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityGroupRole = "AXGroup";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityImageRole = "AXImage";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityStaticTextRole = "AXStaticText";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityTextFieldRole = "AXTextField";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityTextAreaRole = "AXTextArea";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityScrollAreaRole = "AXScrollArea";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityScrollBarRole = "AXScrollBar";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityProgressIndicatorRole = "AXProgressIndicator";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityMenuRole = "AXMenu";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityMenuItemRole = "AXMenuItem";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityMenuButtonRole = "AXMenuButton";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityPopUpButtonRole = "AXPopUpButton";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityWindowRole = "AXWindow";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityTableRole = "AXTable";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityRowRole = "AXRow";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityColumnRole = "AXColumn";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityCellRole = "AXCell";
// This role has no entry in the description table and gets its "unknown" from the fallback there.
VELLOE_CONSTANT_INIT const std::string NSAccessibilityUnknownRole = "AXUnknown";
// The one subrole with a description of its own, which replaces that of the row role.
VELLOE_CONSTANT_INIT const std::string NSAccessibilityTableRowSubrole = "AXTableRow";
// The notification names are recorded as given: posting does not check a name against these
// constants.
VELLOE_CONSTANT_INIT const std::string NSAccessibilityLayoutChangedNotification = "AXLayoutChanged";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityAnnouncementRequestedNotification =
    "AXAnnouncementRequested";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityValueChangedNotification = "AXValueChanged";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityFocusedUIElementChangedNotification =
    "AXFocusedUIElementChanged";
VELLOE_CONSTANT_INIT const std::string NSAccessibilitySelectedTextChangedNotification =
    "AXSelectedTextChanged";
VELLOE_CONSTANT_INIT const std::string NSAccessibilitySelectedCellsChangedNotification =
    "AXSelectedCellsChanged";
// The two keys are for the dictionary that goes along with a notification, not for attribute
// lookups.
VELLOE_CONSTANT_INIT const std::string NSAccessibilityAnnouncementKey = "AXAnnouncementKey";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityPriorityKey = "AXPriorityKey";
// These two actions are the ones that accessibilityActionDescription has words for.
VELLOE_CONSTANT_INIT const std::string NSAccessibilityPressAction = "AXPress";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityShowMenuAction = "AXShowMenu";
// From here on the constants name attributes. Each plain one is a key in the reader table of
// accessibilityAttributeValue.
VELLOE_CONSTANT_INIT const std::string NSAccessibilityRoleAttribute = "AXRole";
VELLOE_CONSTANT_INIT const std::string NSAccessibilitySubroleAttribute = "AXSubrole";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityRoleDescriptionAttribute = "AXRoleDescription";
// The value comes from the element's accessibilityLabel, while AXTitle comes from
// accessibilityTitle, so setting one of them does not fill the other.
VELLOE_CONSTANT_INIT const std::string NSAccessibilityDescriptionAttribute = "AXDescription";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityTitleAttribute = "AXTitle";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityHelpAttribute = "AXHelp";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityValueAttribute = "AXValue";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityIdentifierAttribute = "AXIdentifier";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityEnabledAttribute = "AXEnabled";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityFocusedAttribute = "AXFocused";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityParentAttribute = "AXParent";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityChildrenAttribute = "AXChildren";
// This attribute, the shared focus elements and the frame are answered when asked for but are not
// among the names an element lists.
VELLOE_CONSTANT_INIT const std::string NSAccessibilityFocusedUIElementAttribute = "AXFocusedUIElement";
VELLOE_CONSTANT_INIT const std::string NSAccessibilitySharedFocusElementsAttribute = "AXSharedFocusElements";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityPositionAttribute = "AXPosition";
VELLOE_CONSTANT_INIT const std::string NSAccessibilitySizeAttribute = "AXSize";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityFrameAttribute = "AXFrame";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityIndexAttribute = "AXIndex";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityHeaderAttribute = "AXHeader";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityRowsAttribute = "AXRows";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityColumnsAttribute = "AXColumns";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityRowCountAttribute = "AXRowCount";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityColumnCountAttribute = "AXColumnCount";
// The table attributes, from the rows to the row headers, are listed for the table role alone.
VELLOE_CONSTANT_INIT const std::string NSAccessibilitySelectedCellsAttribute = "AXSelectedCells";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityColumnHeaderUIElementsAttribute =
    "AXColumnHeaderUIElements";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityRowHeaderUIElementsAttribute = "AXRowHeaderUIElements";
// The two index ranges are listed for cells. Each is a range and not a single index, so a cell can
// span several rows or columns.
VELLOE_CONSTANT_INIT const std::string NSAccessibilityRowIndexRangeAttribute = "AXRowIndexRange";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityColumnIndexRangeAttribute = "AXColumnIndexRange";
// This and the four names after it are listed for the text roles.
VELLOE_CONSTANT_INIT const std::string NSAccessibilityNumberOfCharactersAttribute = "AXNumberOfCharacters";
VELLOE_CONSTANT_INIT const std::string NSAccessibilitySelectedTextAttribute = "AXSelectedText";
VELLOE_CONSTANT_INIT const std::string NSAccessibilitySelectedTextRangeAttribute = "AXSelectedTextRange";
VELLOE_CONSTANT_INIT const std::string NSAccessibilitySelectedTextRangesAttribute = "AXSelectedTextRanges";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityVisibleCharacterRangeAttribute =
    "AXVisibleCharacterRange";
// The parameterized names have no reader in the plain table, so asking for one without a parameter
// gives nil.
VELLOE_CONSTANT_INIT const std::string NSAccessibilityStringForRangeParameterizedAttribute =
    "AXStringForRange";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityAttributedStringForRangeParameterizedAttribute =
    "AXAttributedStringForRange";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityRTFForRangeParameterizedAttribute = "AXRTFForRange";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityBoundsForRangeParameterizedAttribute =
    "AXBoundsForRange";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityRangeForPositionParameterizedAttribute =
    "AXRangeForPosition";
// This name and the style range take a number as their parameter, unlike the string, attributed
// string, RTF and bounds queries, which take a range.
VELLOE_CONSTANT_INIT const std::string NSAccessibilityRangeForIndexParameterizedAttribute = "AXRangeForIndex";
VELLOE_CONSTANT_INIT const std::string NSAccessibilityStyleRangeForIndexParameterizedAttribute =
    "AXStyleRangeForIndex";
// The one parameterized name for tables. Its parameter is an array of two numbers.
VELLOE_CONSTANT_INIT const std::string NSAccessibilityCellForColumnAndRowParameterizedAttribute =
    "AXCellForColumnAndRow";
