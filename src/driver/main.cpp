// ombrel-detect: tells whether a PPM image was JPEG-compressed before.
#include <cstdio>

#include "driver/run.hpp"

int main(int argc, char** argv) {
  return ombrel::run(argc, argv, stdout);
}
