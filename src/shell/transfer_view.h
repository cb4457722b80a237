// transfer_view.h: the form's row 25 while a transfer runs, drawn from the link's events.
//
//   transfer_view  an observer for link::Line::observe: each phase's text from column 50
//                  (connecting, verifying and storing clear the rest of the row), a mark
//                  for each connect attempt, every 17th byte of a block and a write request
//                  the pager took, the store's spinner in column 67, and the version text
//                  from column 4
#pragma once

#include <functional>

#include "link/line.h"

namespace vantiro::shell {

std::function<void(const link::Event&)> transfer_view();

}  // namespace vantiro::shell
