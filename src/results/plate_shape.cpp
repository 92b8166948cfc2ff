#include "results/plate_shape.h"

#include "results/alpha_beta_lpr.h"

namespace {

// "L" a letter, "D" a digit. A letter group may hold one digit on the
// older plates whose letter series ran out ("M8-5768", "4235-E5").
constexpr const char* kTaiwanPlateShapes[] = {
    "LLL-DDDD",  // cars since 2012, electric cars, new motorcycles
    "LL-DDDD", "DDDD-LL",  // older cars
    "LLL-DDD", "DDD-LLL",  // motorcycles, older plates
    "DDD-LL",              // commercial vehicles
    "LL-DD",               // special plates
    // Old mixed letter groups.
    "LD-DDDD", "DL-DDDD", "DDDD-LD",
    "LLD-DDD", "LDL-DDD", "DLL-DDD", "LDD-DDD",
    "DDD-LD",
};

bool FitsShape(const char* text, const char* shape, bool placeholdersFit) {
    for (; *shape != 0; ++text, ++shape) {
        const char c = *text;
        if (c == 0) return false;
        if (placeholdersFit && IsPlatePlaceholder(c) && *shape != '-') continue;
        const bool fits = *shape == 'L'   ? c >= 'A' && c <= 'Z'
                          : *shape == 'D' ? c >= '0' && c <= '9'
                                          : c == *shape;
        if (!fits) return false;
    }
    return *text == 0;
}

}  // namespace

bool IsTaiwanPlateShape(const char* text, bool placeholdersFit) {
    if (text == nullptr) return false;
    for (const char* shape : kTaiwanPlateShapes)
        if (FitsShape(text, shape, placeholdersFit)) return true;
    return false;
}
