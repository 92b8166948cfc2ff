// Runs a fuzz target over corpus files, so the corpus is replayed by every
// build's tests without a fuzzing engine.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    int ran = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot open %s\n", argv[i]);
            return 2;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ++ran;
    }
    // A fixed sweep of small inputs on top of the corpus.
    std::vector<uint8_t> sweep;
    for (int n = 0; n < 64; ++n) {
        sweep.push_back(static_cast<uint8_t>(n * 37 + 11));
        LLVMFuzzerTestOneInput(sweep.data(), sweep.size());
        ++ran;
    }
    std::printf("%d inputs replayed\n", ran);
    return 0;
}
