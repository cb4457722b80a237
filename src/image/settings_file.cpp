#include "image/settings_file.h"
namespace vantiro::settings {
int com_port = 0, delay_second = 50, rules[6] = {'A', 'A', 'A', 'A', 'A', 'A'}, auto_save = 0, omni_page = 3,
    msg_edit = 1, sn_inc = 0, cap_inc = 0, wri_mode = 0;
void reset() {}
}
namespace vantiro::image {
void fileini_load() {}
int fileini_save() { return -1; }
}
