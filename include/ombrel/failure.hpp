// Every way an input can be turned away, and the one fixed line that tells each.
#pragma once

namespace ombrel {

enum class Failure {
  NONE,
  CANNOT_OPEN,         // the path does not exist or cannot be opened
  NO_MEMORY,           // a buffer or working table cannot be allocated
  NOT_REGULAR_FILE,    // a directory, pipe or device: its size cannot be found by seeking
  READ_FAILED,         // the read delivered fewer bytes than the file's size
  BAD_HEADER,          // PPM: no maxval line within the window, or an unreadable or negative height
  TOO_LARGE,           // width or height above 65535
  TRUNCATED,           // PPM: fewer pixel bytes than 3 x width x height
  UNSUPPORTED_FORMAT,  // the first bytes are not those of a format the reader takes
  DECODE_FAILED,       // the decoder rejected the data; the result's message says why
  PNG_NOT_BUILT,       // this build of the library was made without libpng
  BAD_VIEW,            // a view no image can have (see ImageView), or bytes at no address
  JPEG_TOO_MANY_SCANS,  // ombrel-scan: a JPEG file whose scans revisit its blocks too often
};

// The failure's fixed line, without a line feed; "" for NONE.
const char* failure_text(Failure failure) noexcept;

}  // namespace ombrel
