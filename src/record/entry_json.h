// entry_json.h: one entry as a JSON object, the form of a --json row and of a spool line (made from columns.h's table).
#pragma once
#include <nlohmann/json.hpp>

#include "record/record.h"

namespace vantiro::record {

nlohmann::ordered_json entry_json(const Entry& e, bool with_uuid);  // the --json keys; the spool adds uuid
bool entry_from_json(const nlohmann::json& j, Entry* e);           // false when a key is missing or malformed
std::string hex_image(const Image& image);                         // 256 upper-case hex digits
bool image_from_hex(const std::string& hex, Image* image);
int index_of(const char* const* texts, int n, const std::string& s);  // s's place among n texts; -1 when absent

}  // namespace vantiro::record
