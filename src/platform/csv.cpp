// csv.cpp: the one reader and writer of comma- and tab-separated cells.
//
// The reader is strict, so that a plan a spreadsheet mangled is refused with
// its line rather than read as something else: a quote inside an unquoted
// cell, text after a closing quote and a quote left open are faults, and so
// are bytes that are not UTF-8.
#include "platform/csv.h"

#include "platform/text.h"

namespace vantiro::platform {

bool parse_csv(std::string_view text, std::vector<CsvRecord>* records, int* bad_line, std::string* why) {
  records->clear();
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  int line = 1;
  auto fail = [&](int at, const char* reason) {
    *bad_line = at;
    *why = reason;
    return false;
  };
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_length(text, i);
    if (n == 0) return fail(line, "not UTF-8");
    if (text[i] == '\n') ++line;
    i += n;
  }
  line = 1;
  size_t i = 0;
  while (i < text.size()) {
    CsvRecord rec;
    rec.line = line;
    bool blank = true;  // nothing but the line end so far
    for (;;) {
      std::string cell;
      if (i < text.size() && text[i] == '"') {
        blank = false;
        const int opened = line;
        ++i;
        for (;;) {
          if (i >= text.size()) return fail(opened, "a quote is not closed");
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              cell += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          if (text[i] == '\n') ++line;
          cell += text[i++];
        }
        if (i < text.size() && text[i] != ',' && text[i] != '\n' && !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') &&
            !(text[i] == '\r' && i + 1 == text.size()))
          return fail(line, "text after a closing quote");
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\n' &&
               !(text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n'))) {
          if (text[i] == '"') return fail(line, "a quote inside a cell that does not start with one");
          cell += text[i++];
        }
        if (!cell.empty()) blank = false;
      }
      rec.cells.push_back(std::move(cell));
      if (i < text.size() && text[i] == ',') {
        blank = false;
        ++i;
        continue;
      }
      if (i < text.size() && text[i] == '\r') ++i;
      if (i < text.size() && text[i] == '\n') {
        ++i;
        ++line;
      }
      break;
    }
    if (!blank) records->push_back(std::move(rec));
  }
  return true;
}

std::string csv_cell(std::string_view raw) {
  if (raw.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(raw);
  std::string q = "\"";
  for (char c : raw) {
    if (c == '"') q += '"';
    q += c;
  }
  q += '"';
  return q;
}

std::string tsv_cell(std::string_view raw) {
  std::string s(raw);
  for (char& c : s)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return s;
}

std::string formula_safe(std::string_view text) {
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                        text[0] == '\r'))
    return "'" + std::string(text);
  return std::string(text);
}

}  // namespace vantiro::platform
