// tk-make-image: writes a test image for tk as raw RGB rows (BASE.RGB) with its ".FAL"
// side file (BASE.FAL).
//   tk-make-image WIDTH HEIGHT BASE [smooth|photo]
// "smooth" (the default) is a smooth colour pattern: red grows to the right, green
// downwards, blue against both. "photo" imitates a photograph for the benchmarks: a sky
// gradient, a soft-edged sun, hard-edged buildings with windows, a fence of thin
// stripes, textured ground, a soft shadow and fine grain. Both are computed only from
// the pixel position, so the same arguments always give the same bytes.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long kMaxSide = 32767;

uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

double lattice(int x, int y, uint32_t seed) { return (hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) & 0xFFFF) / 65535.0; }

double smooth(double t) { return t * t * (3 - 2 * t); }

// Value noise in 0..1 with a smooth interpolation between lattice points.
double value_noise(double u, double v, uint32_t seed) {
    const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
    const double fx = smooth(u - x0), fy = smooth(v - y0);
    const double a = lattice(x0, y0, seed), b = lattice(x0 + 1, y0, seed);
    const double c = lattice(x0, y0 + 1, seed), d = lattice(x0 + 1, y0 + 1, seed);
    return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
}

double fractal_noise(double u, double v, uint32_t seed) {
    double sum = 0, amplitude = 0.5;
    for (int octave = 0; octave < 4; ++octave) {
        sum += amplitude * value_noise(u, v, seed + octave);
        u *= 2.03;
        v *= 2.03;
        amplitude *= 0.5;
    }
    return sum / 0.9375;
}

double clamp01(double t) { return t < 0 ? 0 : (t > 1 ? 1 : t); }

struct Colour {
    double r, g, b;
};

Colour mix(Colour a, Colour b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

void smooth_pixel(long x, long y, long w, long h, uint8_t* out) {
    const long r = w > 1 ? x * 255 / (w - 1) : 0;
    const long g = h > 1 ? y * 255 / (h - 1) : 0;
    out[0] = static_cast<uint8_t>(r);
    out[1] = static_cast<uint8_t>(g);
    out[2] = static_cast<uint8_t>(255 - (r + g) / 2);
}

void photo_pixel(long x, long y, long w, long h, uint8_t* out) {
    const double scale = static_cast<double>(w > h ? w : h);
    const double u = x / scale, v = y / scale;  // square units, 0..1 on the long side
    const double horizon = 0.55 * h / scale;
    Colour c;
    if (v < horizon) {
        // Sky: deep blue at the top to pale near the horizon, with soft clouds.
        c = mix({40, 90, 190}, {200, 220, 240}, v / horizon);
        const double cloud = clamp01((fractal_noise(u * 6, v * 14, 7) - 0.55) * 4);
        c = mix(c, {245, 245, 250}, cloud * 0.8);
        // The sun: a bright disc with a soft edge and a wide glow.
        const double du = u - 0.78, dv = v - 0.15 * horizon / 0.55;
        const double dist = std::sqrt(du * du + dv * dv);
        c = mix(c, {255, 240, 200}, clamp01((0.09 - dist) / 0.25) * 0.6);
        c = mix(c, {255, 250, 225}, smooth(clamp01((0.05 - dist) / 0.01)));
    } else {
        // Ground: green-brown texture, darker towards the viewer.
        const double t = fractal_noise(u * 40, v * 60, 21);
        c = mix({70, 110, 40}, {140, 120, 70}, t);
        c = mix(c, {30, 50, 20}, clamp01((v - horizon) * 1.2));
        // A soft shadow under the buildings.
        const double sd = clamp01(1 - std::fabs(v - horizon - 0.03) / 0.04) * clamp01((0.55 - u) * 8);
        c = mix(c, {20, 30, 15}, sd * 0.5);
    }
    // Buildings: hard-edged blocks standing on the horizon, with a grid of windows.
    const double tops[] = {0.22, 0.30, 0.18, 0.26};
    for (int i = 0; i < 4; ++i) {
        const double left = 0.05 + i * 0.12, right = left + 0.10;
        const double top = tops[i] * h / scale;
        if (u >= left && u < right && v >= top && v < horizon + 0.02) {
            c = mix({120, 115, 110}, {90, 85, 95}, i / 3.0);
            const double wu = (u - left) * 100, wv = (v - top) * 100;
            if (std::fmod(wu, 2.0) > 0.8 && std::fmod(wv, 2.5) > 1.2) c = (i + static_cast<int>(wu) + static_cast<int>(wv)) % 3 == 0 ? Colour{250, 220, 120} : Colour{40, 50, 70};
        }
    }
    // A fence: thin vertical stripes in the foreground.
    if (v > horizon + 0.1 && v < horizon + 0.16 && std::fmod(u * 80, 1.0) < 0.3) c = {200, 190, 170};
    // Film grain.
    const double grain = ((hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 99) & 0xFF) / 255.0 - 0.5) * 10;
    const double channels[3] = {c.r + grain, c.g + grain, c.b + grain};
    for (int i = 0; i < 3; ++i) {
        const double value = std::floor(channels[i] + 0.5);
        out[i] = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
    }
}

bool parse_side(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 1 && value <= kMaxSide;
}

int usage() {
    std::fprintf(stderr,
                 "usage: tk-make-image WIDTH HEIGHT BASE [smooth|photo]\n"
                 "Writes BASE.RGB (raw R, G, B rows) and BASE.FAL; sides 1..%ld.\n",
                 kMaxSide);
    return 2;
}

bool write_image(const std::string& path, long w, long h, bool photo) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    bool ok = true;
    for (long y = 0; y < h && ok; ++y) {
        for (long x = 0; x < w; ++x) {
            if (photo) photo_pixel(x, y, w, h, &row[3 * x]);
            else smooth_pixel(x, y, w, h, &row[3 * x]);
        }
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    return std::fclose(f) == 0 && ok;
}

bool write_fal(const std::string& path, long w, long h) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    const bool ok = std::fprintf(f, "F_ALL(V1.00)\n%ld %ld 0 0\n", w, h) > 0;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    long w = 0, h = 0;
    if (argc < 4 || argc > 5 || !parse_side(argv[1], w) || !parse_side(argv[2], h)) return usage();
    const std::string kind = argc == 5 ? argv[4] : "smooth";
    if (kind != "smooth" && kind != "photo") return usage();
    const std::string base = argv[3];
    const std::string rgb = base + ".RGB", fal = base + ".FAL";
    if (!write_image(rgb, w, h, kind == "photo") || !write_fal(fal, w, h)) {
        std::fprintf(stderr, "tk-make-image: %s: %s\n", base.c_str(), std::strerror(errno));
        std::remove(rgb.c_str());
        std::remove(fal.c_str());
        return 1;
    }
    return 0;
}
