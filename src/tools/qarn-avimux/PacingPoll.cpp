/*
 * Sets the next poll from the last wait: 4 ms gives 1 ms.
 */
#include "PacingPoll.h"

#include <algorithm>

namespace avimux {

PacingPoll::Duration PacingPoll::Interval() const { return std::clamp(last_wait_ / 4, kShortest, kLongest); }

}  // namespace avimux
