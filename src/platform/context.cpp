// context.cpp: an environment block as a Context.
#include "platform/context.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vantiro::platform {

namespace {

// Port numbers a settings file can name, counted from 1 as COM1 is.
constexpr int kMaxComName = 256;

struct Name {
  const char* name;
  std::string Context::*field;
};

constexpr Name kNames[] = {
    {"VANTIRO_RECORD", &Context::record},        {"VANTIRO_TRACE", &Context::trace},
    {"VANTIRO_STATION", &Context::station},      {"VANTIRO_OPERATOR", &Context::operator_name},
    {"VANTIRO_GUARD", &Context::guard},          {"VANTIRO_SOUND", &Context::sound},
    {"VANTIRO_ENGINEER_KEY", &Context::engineer_key}, {"VANTIRO_PIN", &Context::pin},
    {"VANTIRO_KEY_PASSPHRASE", &Context::passphrase},
    {"VANTIRO_GANG", &Context::gang},            {"VANTIRO_HOOK_PASS", &Context::hook_pass},
    {"VANTIRO_HOOK_FAIL", &Context::hook_fail},  {"VANTIRO_HOOK_ADMIT", &Context::hook_admit},
    {"PATH", &Context::path},
};

// VANTIRO_COM<n>: n from 1 without leading zeros.
int com_number(std::string_view name) {
  constexpr std::string_view kCom = "VANTIRO_COM";
  if (name.substr(0, kCom.size()) != kCom) return 0;
  const std::string_view digits = name.substr(kCom.size());
  if (digits.empty() || digits.size() > 3 || digits[0] == '0') return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= kMaxComName ? n : 0;
}

}  // namespace

Context context_from(const char* const* env) {
  Context c;
  for (; env && *env; ++env) {
    const char* eq = std::strchr(*env, '=');
    if (!eq) continue;
    const std::string_view name(*env, static_cast<size_t>(eq - *env));
    const char* value = eq + 1;
    if (const int n = com_number(name); n > 0) {
      if (c.com_ports.size() < static_cast<size_t>(n)) c.com_ports.resize(static_cast<size_t>(n));
      c.com_ports[static_cast<size_t>(n) - 1] = value;
      continue;
    }
    for (const Name& k : kNames)
      if (name == k.name) c.*k.field = value;
  }
  return c;
}

std::string com_name(const Context& c, int port) {
  return port >= 0 && static_cast<size_t>(port) < c.com_ports.size() ? c.com_ports[static_cast<size_t>(port)] : "";
}

}  // namespace vantiro::platform
