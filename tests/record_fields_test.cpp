// The table of record fields against what documents it: the Python stub's Record class and
// the module's docstrings, the man page of ombrel-scan and its --help, which must name every
// field the table has (and the stub no field it lacks, with the table's type).
#include "ombrel/record_fields.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "scan/options.hpp"

namespace ombrel::testing {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Whether `text` holds `name` as a whole word (not as the start of a longer field's name).
bool names(const std::string& text, const std::string& name) {
  const auto is_word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const bool starts = at == 0 || !is_word(text[at - 1]);
    const std::size_t end = at + name.size();
    if (starts && (end == text.size() || !is_word(text[end]))) return true;
  }
  return false;
}

// The attributes of the stub's Record class: name -> annotation.
std::map<std::string, std::string> stub_record_attributes(const std::string& stub) {
  std::map<std::string, std::string> attributes;
  const std::size_t start = stub.find("class Record:");
  const std::size_t end = stub.find("\nclass ", start + 1);
  std::istringstream lines(stub.substr(start, end - start));
  const std::string indent = "    ";
  std::string line, part;
  while (std::getline(lines, part)) {
    // An annotation over several lines, its brackets open at a line's end, as one line.
    line = part;
    const auto open = [&] {
      return std::count(line.begin(), line.end(), '[') > std::count(line.begin(), line.end(), ']');
    };
    while (open() && std::getline(lines, part)) {
      const std::size_t text = part.find_first_not_of(' ');
      if (text != std::string::npos) line += part.substr(text);
    }
    // "    name: type", the name in lower case, digits and underscores.
    if (!line.starts_with(indent)) continue;
    const std::size_t colon = line.find(": ", indent.size());
    if (colon == std::string::npos || colon == indent.size()) continue;
    const std::string name = line.substr(indent.size(), colon - indent.size());
    const bool is_name = std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (is_name) attributes[name] = line.substr(colon + 2);
  }
  return attributes;
}

std::string help_text() {
  const char* argv[] = {"ombrel-scan", "--help"};
  return scan::parse_scan_options(2, argv).out_text;
}

TEST(RecordFields, EveryNameHasOneTypeAndAOneLineDescription) {
  std::map<std::string, std::string> types;
  for (const RecordField& f : record_fields()) {
    const std::string type = f.python_type == nullptr ? "" : f.python_type;
    const auto [it, added] = types.emplace(f.name, type);
    EXPECT_EQ(it->second, type) << f.name << ": both rows of a name have one type";
    const std::string description = f.description;
    EXPECT_FALSE(description.empty()) << f.name;
    EXPECT_EQ(description.find('\n'), std::string::npos) << f.name;
  }
}

TEST(RecordFields, TheStubHasEveryFieldOfThePythonRecordWithItsType) {
  const auto stub =
      stub_record_attributes(read_text(OMBREL_SOURCE_DIR "/python/ombrel/_ombrel.pyi"));
  ASSERT_FALSE(stub.empty());
  std::set<std::string> in_table;
  for (const RecordField& f : record_fields()) {
    in_table.insert(f.name);
    const auto it = stub.find(f.name);
    if (f.python_type == nullptr) {
      EXPECT_EQ(it, stub.end()) << f.name << " is not a Python attribute";
    } else if (it == stub.end()) {
      ADD_FAILURE() << f.name << " is missing from _ombrel.pyi";
    } else {
      EXPECT_EQ(it->second, "Optional[" + std::string(f.python_type) + "]") << f.name;
    }
  }
  for (const auto& [name, type] : stub) {
    EXPECT_TRUE(in_table.count(name)) << name << " (_ombrel.pyi) is no field of the table";
  }
}

TEST(RecordFields, ThePythonDocstringsNameEveryPythonField) {
  const std::string docs = read_text(OMBREL_SOURCE_DIR "/python/docs.hpp");
  ASSERT_FALSE(docs.empty());
  for (const RecordField& f : record_fields()) {
    if (f.python_type == nullptr) continue;
    EXPECT_TRUE(names(docs, f.name)) << f.name << " is missing from python/docs.hpp";
  }
}

TEST(RecordFields, TheManPageAndHelpNameEveryField) {
  const std::string page = read_text(OMBREL_SOURCE_DIR "/doc/ombrel-scan.1.scd");
  const std::string help = help_text();
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(help.empty());
  for (const RecordField& f : record_fields()) {
    if (std::string(f.name) == "error") continue;  // told in words: an error record
    EXPECT_TRUE(names(page, f.name)) << f.name << " is missing from the man page";
    EXPECT_TRUE(names(help, f.name)) << f.name << " is missing from --help";
  }
}

}  // namespace
}  // namespace ombrel::testing
