// form.h: drawing the whole pager image on the form, every pass of the main loop.
#pragma once

namespace vantiro::editor {

void edit_display();                     // the complete form from the image, capcode[], rules and the cursor
void sel_color(int m, int s);            // 0x3F on the cursor's field (never in factory mode), else 0x0F
void clr_omn();                          // wipe the omnibus area for a page change (pg already new)

}  // namespace vantiro::editor
