// Second-reader files of any content: parsed or refused, never a crash or a
// read past the data; a file that parses also reads a glyph.
#include <cstdint>
#include <string>

#include "ocr/second_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SecondReader reader;
    std::string why;
    if (!SecondReader::Parse(data, size, reader, why)) {
        if (why.empty()) __builtin_trap();  // a refusal says why
        return 0;
    }
    uint8_t darkness[kReaderInputs];
    for (int i = 0; i < kReaderInputs; i++) darkness[i] = static_cast<uint8_t>(i * 37);
    const SecondReader::Reading r = reader.Read(darkness);
    if (r.code != 0 && reader.classes.find(r.code) == std::string::npos) __builtin_trap();
    return 0;
}
