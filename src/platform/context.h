// context.h: what the environment says about one run of the program, read once.
//
// main reads the environment into a Context and hands it down as a value:
// nothing below the entry point asks the environment, and nothing changes it
// (a child that must know more, such as a gang's worker, is told by its arguments).
//
//   context_from  the Context of an environment block (NAME=VALUE strings, null-ended, as environ)
//   com_name      the device VANTIRO_COM<port+1> names, "" when it names none
#pragma once
#include <string>
#include <vector>

namespace vantiro::platform {

struct Context {
  std::string program;          // argv[0]: the settings file, the images, the record and the spool are named by it
  std::string record;           // VANTIRO_RECORD: "" the program's .db, "off", a file, or a server's conninfo
  std::string trace;            // VANTIRO_TRACE: the file every event of the line is appended to, "" none
  std::string station;          // VANTIRO_STATION: the station's name in rows and claims, "" the host's name
  std::string operator_name;    // VANTIRO_OPERATOR as given (job::operator_name cleans it), "" none
  std::string guard;            // VANTIRO_GUARD: "on" or "off" (any case) over the command's default; else the default
  std::string sound;            // VANTIRO_SOUND: auto, console, alsa, bell, off, wav:PATH; "" auto
  std::string engineer_key;     // VANTIRO_ENGINEER_KEY: the engineer-mode word, "" the station's own
  std::string pin;              // VANTIRO_PIN: a supervisor's PIN for scripts, "" ask on the terminal
  std::string passphrase;       // VANTIRO_KEY_PASSPHRASE: the supervisor key's passphrase for scripts, "" ask
  std::string gang;             // VANTIRO_GANG: the gang's ports, comma-separated, when no -p is given
  std::string hook_pass, hook_fail;  // VANTIRO_HOOK_PASS / VANTIRO_HOOK_FAIL: the row hooks' command lines
  std::string hook_admit;       // VANTIRO_HOOK_ADMIT: the admit gate's command line, for an order that names none
  std::string path;             // PATH: where a hook's program is looked for, "" the system's default
  std::vector<std::string> com_ports;  // VANTIRO_COM1..: the device each port number opens, "" its own
};

Context context_from(const char* const* env);
std::string com_name(const Context& c, int port);

}  // namespace vantiro::platform
