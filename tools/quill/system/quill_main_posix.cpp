// quill's start on POSIX systems: the command line is in the locale's bytes, UTF-8 today.
#include <sys/resource.h>

#include "quill_main.h"

namespace {

// The soft limit of open files raised to the hard one: the library keeps a set of up to 1000
// volumes open whole, and the usual soft limit, 1024, leaves too little room beside it for the
// files x writes. Where the system refuses, the old limit stands.
void AllowAllOpenFiles() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
    AllowAllOpenFiles();
    return QuillMain(argc, argv, [] {});
}
