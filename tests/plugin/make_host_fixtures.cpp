// Writes the end-to-end fixtures for the Windows build, which cannot run mkalz:
//   make_host_fixtures tests/plugin/fixtures
#include <cstdio>

#include "host_fixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_host_fixtures FOLDER\n");
        return 1;
    }
    for (const std::string& name : WriteHostFixtures(argv[1]))
        std::printf("%s\n", name.c_str());
    return 0;
}
