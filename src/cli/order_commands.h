// order_commands.h: the work-order commands (order create, list, status,
// close, edit) and label, registered on the command line by headless.cpp.
//
//   OrderArgs            what the order and label commands were given
//   add_order_commands   adds them to app; -C on each goes to *dir
//   run_order_commands   runs the one that was parsed: its exit code, or -1 when none was
#pragma once
#include <string>

namespace CLI {
class App;
}

namespace vantiro::cli {

struct OrderArgs {
  std::string name;             // NAME
  std::string image;            // --image FILE
  std::string serials;          // --serials FIRST-LAST
  std::string capcodes;         // --capcodes FIRST-LAST
  int quantity = -1;            // --quantity N; -1 = not given
  bool lock = false;            // create --lock
  std::string hook_pass, hook_fail;  // --hook-pass / --hook-fail CMD; "none" in edit drops one
  bool json = false;            // --json
  long long id = 0;             // label ID
  bool zpl = false, text = false;  // label --zpl / --text
  CLI::App* create = nullptr;
  CLI::App* list = nullptr;
  CLI::App* status = nullptr;
  CLI::App* close = nullptr;
  CLI::App* edit = nullptr;
  CLI::App* label = nullptr;
};

void add_order_commands(CLI::App* app, std::string* dir, OrderArgs* a);
int run_order_commands(const OrderArgs& a);

}  // namespace vantiro::cli
