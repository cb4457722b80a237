// image_json.h: PLACEHOLDER until the image JSON functions are merged; same interface.
#pragma once
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vantiro::cli {
using Image = std::array<int, 128>;
nlohmann::ordered_json image_json(const Image& img, const char* rules);
std::string image_text(const Image& img, const char* rules);
struct FieldChange {
  std::string field;
  std::string from;
  std::string to;
};
std::vector<FieldChange> image_diff(const Image& a, const Image& b);
std::string diff_line(const FieldChange&);
nlohmann::ordered_json diff_json(const std::vector<FieldChange>&);
enum class ApplyCode { ok, bad_json, bad_key, bad_value };
struct ApplyResult {
  ApplyCode code;
  std::string key;
  std::string reason;
};
ApplyResult image_apply(Image& img, const nlohmann::json& obj);
}  // namespace vantiro::cli
