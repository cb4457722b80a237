/*
 * Defines the storage for the shared name buffer.
 */
#include "shell/program_name.h"
namespace vantiro::shell {
// Zeroed at start; fits 255 characters plus the terminator.
char file_name[256];
void set_file_name(const char*) {}
}
