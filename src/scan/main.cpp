// ombrel-scan: tells, for every image of a collection, whether it was JPEG-compressed before.
#include <cstdio>

#include "scan/run.hpp"

int main(int argc, char** argv) {
  return ombrel::scan::run_scan(argc, argv, stdin, stdout, stderr);
}
