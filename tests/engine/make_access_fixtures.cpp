// Writes the random-access fixtures for the Windows build, which cannot run mkalz:
//   make_access_fixtures tests/engine/fixtures
#include <cstdio>

#include "access_fixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_access_fixtures FOLDER\n");
        return 1;
    }
    for (const std::string& name : accessfixtures::WriteAccessFixtures(argv[1]))
        std::printf("%s\n", name.c_str());
    return 0;
}
