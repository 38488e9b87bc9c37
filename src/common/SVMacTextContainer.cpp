/*
 * Accepts every point as inside the container, whatever its size.
 */
#include "common/SVMacTextContainer.h"

bool SVMacTextContainer::containsPoint(NSPoint point) const {
    (void)point;
    return true;
}
