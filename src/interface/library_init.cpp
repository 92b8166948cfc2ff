// Process-wide state made when the library is loaded, in a fixed order.
#include "foundation/globals.h"
#include "interface/division.h"
#include "ocr/normalise.h"

namespace {

struct LibraryInit {
    LibraryInit() {
        // Ratios, motion detector and worker-pool lock first.
        iUnderFlowRatio = 1.0f / iOverFlowRatio;
        // Then the learning tool's font root and the division lock; then
        // the division rotation, the emphasis table and the settings.
        InitDivision();
        MakeEmphasizeTable();
        InitGlobals();
    }
};

LibraryInit libraryInit;

}  // namespace
