// image_json.cpp: PLACEHOLDER (bytes only) until the image JSON functions are merged.
#include "cli/image_json.h"

#include <cstdio>

namespace vantiro::cli {

namespace {
std::string hex(int v) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%02X", v & 0xFF);
  return s;
}
}  // namespace

nlohmann::ordered_json image_json(const Image& img, const char* rules) {
  nlohmann::ordered_json j;
  j["format"] = 1;
  j["bytes"] = std::vector<int>(img.begin(), img.end());
  if (rules) j["rules"] = std::string(rules, 6);
  return j;
}

std::string image_text(const Image& img, const char*) {
  std::string t;
  for (int i = 0; i < 128; ++i) t += "byte " + std::to_string(i) + ": " + hex(img[i]) + "\n";
  return t;
}

std::vector<FieldChange> image_diff(const Image& a, const Image& b) {
  std::vector<FieldChange> d;
  for (int i = 0; i < 128; ++i)
    if ((a[i] & 0xFF) != (b[i] & 0xFF)) d.push_back({"byte " + std::to_string(i), hex(a[i]), hex(b[i])});
  return d;
}

std::string diff_line(const FieldChange& c) { return c.field + ": " + c.from + " -> " + c.to; }

nlohmann::ordered_json diff_json(const std::vector<FieldChange>& d) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const FieldChange& c : d) j.push_back({{"field", c.field}, {"from", c.from}, {"to", c.to}});
  return j;
}

ApplyResult image_apply(Image& img, const nlohmann::json& obj) {
  if (!obj.is_object()) return {ApplyCode::bad_json, "", "not a JSON object"};
  Image out = img;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key() == "format") continue;
    if (it.key().rfind("byte_", 0) != 0) return {ApplyCode::bad_key, it.key(), "no such field"};
    int k = std::atoi(it.key().c_str() + 5);
    if (k < 0 || k > 127 || !it->is_number_integer() || *it < 0 || *it > 255)
      return {ApplyCode::bad_value, it.key(), "not a byte"};
    out[k] = it->get<int>();
  }
  img = out;
  return {ApplyCode::ok, "", ""};
}

}  // namespace vantiro::cli
