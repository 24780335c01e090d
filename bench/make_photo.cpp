// Writes a photo-like binary PPM (smooth shading, texture, shapes with edges, sensor noise) of
// the given size to standard output, the same bytes for the same arguments on every machine;
// a third argument picks one of many different pictures of that size.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A small fixed generator (splitmix64), so that the images do not depend on the library.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Sum of four uniforms: roughly normal, variance 1.
  double noise() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * std::sqrt(3.0); }
};

struct Disc {
  double cx, cy, radius, r, g, b;
};

std::uint8_t clamp_byte(double v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT [SEED] > image.ppm\n", argv[0]);
    return 2;
  }
  const int w = std::atoi(argv[1]);
  const int h = std::atoi(argv[2]);
  if (w < 1 || h < 1) return 2;
  const std::uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 0;
  Random rng{static_cast<std::uint64_t>(w) * 65537u + static_cast<std::uint64_t>(h) +
             seed * 0x9E3779B97F4A7C15u};
  const double scale = std::sqrt(static_cast<double>(w) * h) / 700.0;  // feature size
  std::vector<Disc> discs(24);
  for (Disc& d : discs) {
    d = Disc{rng.uniform() * w,        rng.uniform() * h,        (20 + rng.uniform() * 120) * scale,
             rng.uniform() * 120 - 60, rng.uniform() * 120 - 60, rng.uniform() * 120 - 60};
  }
  std::printf("P6\n%d %d\n255\n", w, h);
  std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = x / scale, v = y / scale;
      // Sky-to-ground shading and a slow colour drift.
      double r = 90 + 70 * std::sin(u / 151.0) + 40 * std::cos(v / 97.0);
      double g = 110 + 50 * std::cos((u + v) / 173.0) + 30 * std::sin(v / 61.0);
      double b = 100 + 60 * std::sin(v / 83.0 + u / 211.0);
      // Fine texture, like foliage or fabric.
      const double t = 14 * std::sin(u / 3.1 + 2 * std::sin(v / 7.3)) * std::cos(v / 4.7);
      r += t;
      g += 0.8 * t;
      b += 0.5 * t;
      for (const Disc& d : discs) {
        const double dx = x - d.cx, dy = y - d.cy;
        if (dx * dx + dy * dy < d.radius * d.radius) {
          r += d.r;
          g += d.g;
          b += d.b;
        }
      }
      const double n = 4 * rng.noise();  // luminance noise, then a little chroma noise
      const std::size_t i = 3 * static_cast<std::size_t>(x);
      row[i] = clamp_byte(r + n + 2 * rng.noise());
      row[i + 1] = clamp_byte(g + n + 2 * rng.noise());
      row[i + 2] = clamp_byte(b + n + 2 * rng.noise());
    }
    std::fwrite(row.data(), 1, row.size(), stdout);
  }
  return 0;
}
