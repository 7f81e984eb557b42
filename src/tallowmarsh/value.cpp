/*
 * Two values are equal when they hold the same kind of value with equal contents, compared through
 * the variant.
 */
#include "tallowmarsh/value.hpp"

namespace tallowmarsh {

bool operator==(const Value& a, const Value& b) {
  return a.data_ == b.data_;
}

} // namespace tallowmarsh
