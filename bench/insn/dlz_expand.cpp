// The decoder's work and nothing else, for counting instructions per output byte under an
// emulator: "dlz_expand frame FILE OUT.dlz" compresses FILE with libbz2 and re-frames it as a
// DLZ stream (done once, natively); "dlz_expand FILE.dlz" expands the stream into a 64 KiB
// buffer, as a reader would, and prints the bytes produced. Compression stays out of the counted
// run, and the expansion reads its whole input first so that no file access falls inside it.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "dlz.h"
#include "dlz_convert.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Expand(const Bytes& stream) {
    static std::uint8_t out[64 * 1024];
    DlzStream s{};
    if (DlzDecompressInit(&s, 0, 0) != dlz::OK) return 1;
    s.inputNext = stream.data();
    s.inputLeft = static_cast<std::uint32_t>(stream.size());
    std::int32_t result = dlz::OK;
    while (result == dlz::OK) {
        s.outputNext = out;
        s.outputLeft = sizeof out;
        result = DlzDecompress(&s);
        if (result == dlz::OK && s.outputLeft == sizeof out && s.inputLeft == 0) break;
    }
    DlzDecompressEnd(&s);
    if (result != dlz::END_OF_STREAM) {
        std::fprintf(stderr, "dlz_expand: the decoder stopped with %d\n", result);
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(s.outputTotalLow) |
                              static_cast<unsigned long long>(s.outputTotalHigh) << 32);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "frame") == 0) {
        const Bytes dlz = testsupport::CompressDlz(ReadAll(argv[2]));
        std::ofstream(argv[3], std::ios::binary)
            .write(reinterpret_cast<const char*>(dlz.data()),
                   static_cast<std::streamsize>(dlz.size()));
        return 0;
    }
    if (argc == 2) return Expand(ReadAll(argv[1]));
    std::fprintf(stderr, "usage: dlz_expand frame FILE OUT.dlz | dlz_expand FILE.dlz\n");
    return 2;
}
