#pragma once
// Fixed values of the table model and its views (points, counts, seconds).
#include "foundation/NSGeometry.h"
#include "foundation/NSTypes.h"

inline constexpr CGFloat SVTABLE_CELL_TOP_PADDING = 6.0;
inline constexpr CGFloat SVTABLE_CELL_BOTTOM_PADDING = 6.0;
inline constexpr CGFloat SVTABLE_CELL_SIDE_PADDING = 8.0;
inline constexpr CGFloat SVTABLE_MIN_ROW_HEIGHT = 30.0;
inline constexpr CGFloat SVTABLE_MIN_COLUMN_WIDTH = 60.0;
inline constexpr CGFloat SVTABLE_MAX_COLUMN_WIDTH = 320.0;
inline constexpr NSUInteger SVTABLE_COLUMN_CHUNK_SIZE = 8;
inline constexpr NSUInteger SVTABLE_ROW_CHUNK_SIZE = 20;
inline constexpr CGFloat SVTABLE_DRAG_AUTOSCROLL_THRESHOLD = 30.0;
// The soft shadow under a dragged column or row.
inline constexpr CGFloat SVTABLE_DRAG_SHADOW_RADIUS = 8.0;
inline constexpr NSSize SVTABLE_DRAG_SHADOW_OFFSET{0, 3};
inline constexpr CGFloat SVTABLE_KNOB_RADIUS = 5.0;
// Half the side of a knob's square hit area (larger than the drawn circle).
inline constexpr CGFloat SVTABLE_KNOB_TOUCH_RADIUS = 12.0;
// The thickness of a column or row handle across the table's edge.
inline constexpr CGFloat SVTABLE_BUTTON_GIRTH = 16.0;
inline constexpr CGFloat SVTABLE_OVERLAY_SCROLLER_OUTSET = 12.0;
inline constexpr CGFloat SVTABLE_CELL_RANGE_BOUND_THRESHOLD = 10.0;
inline constexpr double SVTABLE_UPDATE_WIDTH_DELAY = 0.5;
// Seconds between the last change typed and the save it leads to.
inline constexpr double kSVSaveDelay = 2.0;
// Border width of a table shown with an author highlight.
inline constexpr CGFloat SVAuthorHighlightsControllerHighlightedBorderWidth = 3.0;

// The character between two cells of a column text storage. A cell never holds it: a paragraph
// separator put into a cell becomes a line feed.
inline constexpr char16_t SVTableCellSeparator = u'\u2029';
