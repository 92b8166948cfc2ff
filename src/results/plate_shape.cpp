#include "results/plate_shape.h"

#include "results/alpha_beta_lpr.h"

namespace {

// "L" a letter, "D" a digit. A letter group may hold one digit on the
// older plates whose letter series ran out ("M8-5768", "4235-E5"). With
// each shape, how many of 1819 real plates of a public Taiwanese set have
// it: how common it is on the road, beyond being allowed.
struct PlateShape {
    const char* pattern;
    int plates;
};
constexpr PlateShape kTaiwanPlateShapes[] = {
    {"LLL-DDDD", 1265},                  // cars since 2012, electric cars, new motorcycles
    {"LL-DDDD", 6},    {"DDDD-LL", 85},  // older cars
    {"LLL-DDD", 39},   {"DDD-LLL", 285}, // motorcycles, older plates
    {"DDD-LL", 1},                       // commercial vehicles
    {"LL-DD", 1},                        // special plates
    // Old mixed letter groups.
    {"LD-DDDD", 7},    {"DL-DDDD", 19},  {"DDDD-LD", 34},
    {"LLD-DDD", 29},   {"LDL-DDD", 27},  {"DLL-DDD", 15},  {"LDD-DDD", 5},
    {"DDD-LD", 1},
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

const PlateShape* ShapeOf(const char* text, bool placeholdersFit) {
    if (text == nullptr) return nullptr;
    for (const PlateShape& shape : kTaiwanPlateShapes)
        if (FitsShape(text, shape.pattern, placeholdersFit)) return &shape;
    return nullptr;
}

}  // namespace

bool IsTaiwanPlateShape(const char* text, bool placeholdersFit) { return ShapeOf(text, placeholdersFit) != nullptr; }

int TaiwanPlateShapeCount(const char* text) {
    const PlateShape* shape = ShapeOf(text, false);
    return shape != nullptr ? shape->plates : 0;
}
