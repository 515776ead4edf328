/*
 * Routes a failed check to the reader's hook, or without one to TorvexCheckReport.
 */
#include "torvex_check.h"

#include "torvex.h"

const char* TorvexSourceName(const char* sourceFile) {
    const char* base = sourceFile;
    for (const char* p = sourceFile; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

void CTorvex::ReportCheck(const char* sourceFile, int line) {
    if (checkHook.report != nullptr) {
        checkHook.report(checkHook.context, TorvexSourceName(sourceFile), line);
    } else {
        // The path goes whole, because the default report strips the directories itself.
        TorvexCheckReport(sourceFile, line);
    }
}
