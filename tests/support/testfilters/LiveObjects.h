// The count behind testfilters::LiveObjects().
#pragma once

namespace qarn::testfilters::detail {

void CountObject(int delta);

}  // namespace qarn::testfilters::detail
