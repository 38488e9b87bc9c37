/*
 * Fixes both integer types at 64 bits and picks a not-found value that survives conversion to
 * NSInteger.
 */
#pragma once
// Scalar types of the platform.
#include <cstddef>
#include <cstdint>
#include <limits>

using CGFloat = double;
using NSInteger = std::int64_t;
using NSUInteger = std::uint64_t;
inline constexpr NSUInteger NSNotFound = static_cast<NSUInteger>(std::numeric_limits<NSInteger>::max());

enum class NSComparisonResult : int { OrderedAscending = -1, OrderedSame = 0, OrderedDescending = 1 };
