#include "link/serial_line.h"
namespace vantiro::link {
long first = 0, second = 0;
void com_init() {}
int com_receive() { return -1; }
int com_send(int) { return -1; }
void com_break() {}
int time_out() { return 0; }
int ms_to_deadline() { return 0; }
void reset() {}
}
