#include <cstdlib>
#include <memory>

#include "common/data_path.h"
#include "face/plate_face.h"
#include "synth/synth.h"

#ifndef QORIM_SOURCE_DIR
#define QORIM_SOURCE_DIR "."
#endif

std::string DefaultPlateFacePath() {
    if (const char* env = std::getenv("QORIM_PLATE_FACE")) return env;
    // An installed command uses its prefix's copy; a build tree the sources'.
    const std::string installed = InstalledDataPath("plate-font/solid");
    if (!installed.empty()) return installed;
    return std::string(QORIM_SOURCE_DIR) + "/data/plate-font/solid";
}

const PlateFace* DefaultPlateFace(std::string& error) {
    struct Loaded {
        PlateFace face;
        std::string error;
        bool ok = false;
    };
    // Loaded once for the process; every thread reads the same glyphs.
    static const std::unique_ptr<const Loaded> loaded = [] {
        auto l = std::make_unique<Loaded>();
        l->ok = l->face.Load(DefaultPlateFacePath(), l->error);
        return l;
    }();
    if (loaded->ok) return &loaded->face;
    error = "synth: cannot load the plate face: " + loaded->error;
    return nullptr;
}
