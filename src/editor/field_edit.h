// field_edit.h: changing the field under the cursor.
#pragma once

namespace vantiro::editor {

void edit_data(int key_c);               // typed key: opens the editor of the cursor's group with key_c first
void edit_onoff();                       // Space: toggle ON / SET, step an omnibus option

}  // namespace vantiro::editor
