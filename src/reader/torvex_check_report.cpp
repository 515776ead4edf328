// The default check report, alone in its file: a program that wants the reports of readers it
// cannot reach (the plugin's own, made inside its handlers) links its own TorvexCheckReport,
// and the linker then leaves this one out of the library.
#include <cstdio>

#include "torvex_check.h"

void TorvexCheckReport(const char* sourceFile, int line) {
    std::printf("torvex assert at file:%s line:%d\n", TorvexSourceName(sourceFile), line);
    std::fflush(stdout);
}
