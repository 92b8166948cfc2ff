// A seeded generator whose sequence is the same on every platform and
// standard library, so a seed always gives the same frames.
#pragma once

#include <cmath>
#include <cstdint>

class SynthRng {
public:
    explicit SynthRng(uint64_t seed) : state(seed) { Next(); }

    // splitmix64: small, fast and good enough for pictures.
    uint64_t Next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double Uniform() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Range(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    // lo..hi inclusive
    int Int(int lo, int hi) { return lo + int(Next() % uint64_t(hi - lo + 1)); }
    bool Chance(double p) { return Uniform() < p; }
    double Normal() {
        double u = Uniform();
        if (u < 1e-300) u = 1e-300;
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * Uniform());
    }
    // Uniform in log space: sizes spread evenly over small and large.
    double LogRange(double lo, double hi) { return lo * std::pow(hi / lo, Uniform()); }
    SynthRng Fork() { return SynthRng(Next()); }

private:
    uint64_t state;
};
