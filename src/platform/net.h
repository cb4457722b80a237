// net.h: what every listening front end shares: its address, its loopback test and its token.
//
//   parse_listen     "ADDR:PORT" or "[V6]:PORT" into host and port; false on a malformed text
//                    (a name such as localhost is refused: the address is what gets bound)
//   is_loopback      127.0.0.0/8 or ::1
//   read_token_file  the token in path: one word of at least 16 characters, spaces around it
//                    cut; false with *why (which names the path, never the token's text) when it is
//                    not a regular file or others than its owner may read or change it. *warning is
//                    set when the file belongs to another user, "" otherwise
//   same_secret      two texts equal, in a time that depends on their lengths only, never on
//                    where they differ; an empty b matches nothing
#pragma once
#include <string>

namespace vantiro::platform {

bool parse_listen(const std::string& text, std::string* host, int* port);
bool is_loopback(const std::string& host);
bool read_token_file(const std::string& path, std::string* token, std::string* why, std::string* warning);
bool same_secret(const std::string& a, const std::string& b);

}  // namespace vantiro::platform
