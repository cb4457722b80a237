// gang_screen.h: the gang's full screen, in the station's own look.
//
//   row 1        title row: the product, then the title the gang gives (the image or the order
//                with its done/goal and operator, and $D)
//   row 2        the key bar: 8 Quit
//   rows 3..24   the frame; row 4 the column heads, rows 5..20 one port each,
//                row 22 the totals, row 23 the keys
//   row 25       the question and notices
//
//   draw_frame     everything but the port lines and the totals
//   draw_title     the title row again, with a new title
//   draw_port      port i's line
//   draw_summary   the totals row
//   draw_notice    text on row 25 from column 1 in 0x0C; "" clears the row
#pragma once
#include <string>

#include "gang/port_line.h"

namespace vantiro::gang {

constexpr int kFirstPortRow = 5;
constexpr int kSummaryRow = 22;

void draw_frame(const std::string& title);
void draw_title(const std::string& title);
void draw_port(int i, const PortLine& p);
void draw_summary(const Totals& t);
void draw_notice(const std::string& text);

}  // namespace vantiro::gang
