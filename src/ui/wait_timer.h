// wait_timer.h: a pause that a key can cut short.
#pragma once

namespace vantiro::ui {

// Pauses t_data x 10 ms. With on_off = 1 a waiting key ends it early and is
// consumed (0 = ended by a key); otherwise keys stay queued. 1 = the whole time passed.
int Wait_timer(int on_off, int t_data);

}  // namespace vantiro::ui
