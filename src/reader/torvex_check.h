// The check report: an internal check of the reader that fails prints one line on standard
// output and the operation goes on or fails as it was built to. Only the base name of the
// source file is shown, so build paths never leak into a host's output.
#pragma once

void TorvexCheckReport(const char* sourceFile, int line);

#define TORVEX_CHECK_REPORT() TorvexCheckReport(__FILE__, __LINE__)
