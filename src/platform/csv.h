// csv.h: comma- and tab-separated text, read and written in one place.
//
// Reading follows RFC 4180 over UTF-8: an optional byte-order mark, records
// ended by CRLF or LF, cells in double quotes that may hold the separator,
// line ends and doubled quotes. Writing quotes a cell only when it needs it.
//
//   CsvRecord     one record's cells and the line of the text it starts on
//   parse_csv     every record of a text; false with the line and the reason of the first fault
//   csv_cell      one cell for a CSV file, quoted as RFC 4180 asks when it holds ',', '"', CR or LF
//   tsv_cell      one cell for a tab-separated file: tabs and line ends as blanks, no quoting
//   formula_safe  a text cell a spreadsheet would run as a formula (it starts with '=', '+',
//                 '-', '@', a tab or a CR) with a leading '\'' that keeps it text
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantiro::platform {

struct CsvRecord {
  int line = 0;                    // 1-based line of the text the record starts on
  std::vector<std::string> cells;
};

// Lines with nothing on them are no records. *bad_line is the line of a fault.
bool parse_csv(std::string_view text, std::vector<CsvRecord>* records, int* bad_line, std::string* why);
std::string csv_cell(std::string_view raw);
std::string tsv_cell(std::string_view raw);
std::string formula_safe(std::string_view text);

}  // namespace vantiro::platform
