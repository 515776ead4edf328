#include "torvex_check.h"

#include <cstdio>
#include <cstring>

void TorvexCheckReport(const char* sourceFile, int line) {
    const char* base = sourceFile;
    for (const char* p = sourceFile; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    std::printf("torvex assert at file:%s line:%d\n", base, line);
    std::fflush(stdout);
}
