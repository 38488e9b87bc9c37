#pragma once
// Printing: the print info of a job (paper size and margins, in points) and the print
// operation that paginates a view. There is no printer here: running an operation lays the view
// out page by page and keeps the page rectangles, which a host prints or writes out.
//
// Pagination follows the platform's automatic vertical pagination: each page is as tall as the
// paper less the top and bottom margins; the view may move each page's bottom up to the bottom
// limit (the proposed bottom less a fifth of the page height) through adjustPageHeightNew.
#include "foundation/NSGeometry.h"
#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include <memory>
#include <vector>

class NSView;

class NSPrintInfo : public NSObject {
public:
    NSPrintInfo() = default;
    [[nodiscard]] static std::shared_ptr<NSPrintInfo> make() { return std::make_shared<NSPrintInfo>(); }
    // The process's default print info (A4-independent: US Letter with 72-point margins).
    static std::shared_ptr<NSPrintInfo> sharedPrintInfo();

    NSSize paperSize() const { return _paperSize; }
    void setPaperSize(NSSize size) { _paperSize = size; }
    CGFloat topMargin() const { return _top; }
    void setTopMargin(CGFloat margin) { _top = margin; }
    CGFloat bottomMargin() const { return _bottom; }
    void setBottomMargin(CGFloat margin) { _bottom = margin; }
    CGFloat leftMargin() const { return _left; }
    void setLeftMargin(CGFloat margin) { _left = margin; }
    CGFloat rightMargin() const { return _right; }
    void setRightMargin(CGFloat margin) { _right = margin; }
    // The part of the page inside the margins, in points.
    NSRect imageablePageBounds() const;
    // The fraction of a page's height by which a view may shorten the page (0.2).
    CGFloat heightAdjustLimit() const { return 0.2; }

private:
    NSSize _paperSize{612, 792};
    CGFloat _top = 72, _bottom = 72, _left = 72, _right = 72;
};

class NSPrintOperation : public NSObject {
public:
    static std::shared_ptr<NSPrintOperation>
    printOperationWithView(const std::shared_ptr<NSView>& view,
                           const std::shared_ptr<NSPrintInfo>& printInfo);
    // The operation running on this thread (nullptr outside runOperation).
    static std::shared_ptr<NSPrintOperation> currentOperation();

    std::shared_ptr<NSView> view() const { return _view; }
    std::shared_ptr<NSPrintInfo> printInfo() const { return _printInfo; }

    // Paginates the view; NO when there is no view or the view cannot be paginated. The view is
    // asked knowsPageRange first (a view that knows its pages is printed as one page per
    // view height); a text view that resizes vertically is fitted to its text before the pages
    // are cut.
    bool runOperation();
    // The page rectangles of the last run, in the view's coordinates, top to bottom.
    const std::vector<NSRect>& pageRects() const { return _pages; }

    NSPrintOperation(std::shared_ptr<NSView> view, std::shared_ptr<NSPrintInfo> printInfo)
        : _view(std::move(view)), _printInfo(std::move(printInfo)) {}

private:
    std::shared_ptr<NSView> _view;
    std::shared_ptr<NSPrintInfo> _printInfo;
    std::vector<NSRect> _pages;
};
