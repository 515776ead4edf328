// The check report: an internal check of the reader that fails reports its source file's base
// name and line, and the operation goes on or fails as it was built to. By default the report
// is one line on standard output, which is what a host sees of it; a reader whose owner wants
// the reports elsewhere carries a hook (CTorvex::checkHook) that receives them instead. Only
// the base name of the source file is passed on, so build paths never leak into any output.
#pragma once

// The default: "torvex assert at file:%s line:%d\n" on standard output, flushed.
void TorvexCheckReport(const char* sourceFile, int line);

// The part of a source path after its last '/' or '\'.
const char* TorvexSourceName(const char* sourceFile);

// Inside CTorvex's operations.
#define TORVEX_CHECK_REPORT() ReportCheck(__FILE__, __LINE__)
