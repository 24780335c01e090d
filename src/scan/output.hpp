// Writing to the record stream and the message stream, with the first write error kept: a
// scan whose records cannot be written stops instead of counting records nobody receives.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ombrel::scan {

struct OutputStream {
  std::FILE* file = nullptr;
  int error = 0;  // errno of the first write or flush that failed; 0 while all went well
};

// False once a write has failed (this one or an earlier one); then nothing more is written.
bool write_out(OutputStream& out, std::string_view text);
bool flush_out(OutputStream& out);

// Whether the stream's descriptor is open for writing. A closed standard output would otherwise
// be taken by the first file the scan opens.
bool open_for_writing(OutputStream& out);

// "ombrel-scan: can't write to standard output: <reason>\n"
std::string write_error_line(const OutputStream& out);

// Messages on standard error: their failure changes nothing.
void write_message(std::FILE* err, std::string_view text);

}  // namespace ombrel::scan
