/*
 * Builds the texts of refusals; refusalLine passes the given value through printableText before
 * quoting it, so a newline inside the value cannot split the message.
 */
#include "system/refusal.h"

#include <cstdio>

namespace netsize {

std::string printableText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative; as unsigned they pass the test below
    // and UTF-8 text stays as it is.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string refusalLine(std::string_view option, std::string_view value, std::string_view reason) {
  std::string quoted = "\"";
  for (const char c : printableText(value)) {
    // Quotes are escaped after printableText has run, so this backslash is not doubled.
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return "netsize: " + std::string(option) + " " + quoted + " is not accepted: " + std::string(reason) + "\n";
}

std::string expectedCreatable(std::string_view why) {
  return "expected a file that can be created (" + std::string(why) + ")";
}

}  // namespace netsize
