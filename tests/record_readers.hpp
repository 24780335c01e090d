// Readers of ombrel-scan's records written apart from the scanner, as a user's script would
// read them: CSV by RFC 4180, escaped text paths, base64.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel::testing {

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// The text records as (verdict or error line, path as written), in output order.
inline std::vector<std::pair<std::string, std::string>> text_records(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> records;
  for (const std::string& line : lines_of(out)) {
    const std::size_t tab = line.find('\t');
    records.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
  }
  return records;
}

// A reference reader for RFC 4180: fields split at commas outside quotes, "" inside quotes.
inline std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  bool field_started = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && !field_started) {
      quoted = true;
      field_started = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
      field_started = false;
    } else if (c == '\n') {
      rows.back().push_back(field);
      field.clear();
      field_started = false;
      rows.emplace_back();
    } else {
      field += c;
      field_started = true;
    }
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// The path of a text record as written: a path marked with a leading backslash is unescaped
// (\\, \t, \n, \r and three octal digits), any other is taken as it is.
inline std::string unescape_text_path(std::string_view written) {
  if (written.empty() || written.front() != '\\') return std::string(written);
  std::string path;
  for (std::size_t i = 1; i < written.size(); ++i) {
    if (written[i] != '\\' || i + 1 == written.size()) {
      path += written[i];
      continue;
    }
    const char c = written[++i];
    if (c == 't') {
      path += '\t';
    } else if (c == 'n') {
      path += '\n';
    } else if (c == 'r') {
      path += '\r';
    } else if (c >= '0' && c <= '7' && i + 2 < written.size()) {
      path +=
          static_cast<char>((c - '0') * 64 + (written[i + 1] - '0') * 8 + (written[i + 2] - '0'));
      i += 2;
    } else {
      path += c;  // a backslash
    }
  }
  return path;
}

inline std::string base64_decode(std::string_view text) {
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<std::uint32_t>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

}  // namespace ombrel::testing
