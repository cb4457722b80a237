#include "link/transfer.h"
namespace vantiro::link {
int error = 0;
const char* const error_msg[8] = {};
int ack_wait(int) { return -1; }
int connect() { return -1; }
int eeprom_read() { return 1; }
int eeprom_verify() { return 1; }
int eeprom_write() { return 1; }
int pager_version() { return 1; }
}
