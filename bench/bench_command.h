// Timing whole commands for the benchmarks that compare quill with other programs run in the
// same run: each command runs as a child with its output thrown away, and the wall time from
// its start to its exit counts, as a user would feel it.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Whether `name` is an executable on PATH, so that a peer that is not installed is left out.
inline bool HaveCommand(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string folder = rest.substr(0, colon);
        if (access((folder + "/" + name).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) break;
        rest = rest.substr(colon + 1);
    }
    return false;
}

// Seconds from start to exit of argv[0] (looked up on PATH) run in `folder` (or here), or a
// negative number when it did not exit with status 0. `cpuSeconds`, if given, receives the
// child's user and system time: with wall time it tells idle cores from slow ones. A `core` of
// 0 or more keeps the command on that core alone, a `firstCores` above 0 on cores 0 to
// firstCores - 1 (as `taskset -c 0-N` would).
//
// The child is made with posix_spawn, which shares the benchmark's memory until the exec
// instead of copying its page tables: a fork of a benchmark that holds a gigabyte of test data
// cost each command about 45 ms more on the test machine, which made fast commands look closer
// to slow ones than they are.
inline double TimeCommand(const std::vector<std::string>& argv, const std::string& folder = "",
                          double* cpuSeconds = nullptr, int core = -1, int firstCores = 0) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The child takes the affinity it is spawned with; this thread's is restored after.
    cpu_set_t before;
    const bool pin =
        (core >= 0 || firstCores > 0) && sched_getaffinity(0, sizeof before, &before) == 0;
    if (pin) {
        cpu_set_t only;
        CPU_ZERO(&only);
        if (core >= 0) CPU_SET(core, &only);
        for (int c = 0; c < firstCores; ++c)
            CPU_SET(c, &only);
        if (sched_setaffinity(0, sizeof only, &only) != 0) return -1.0;
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    if (pin) sched_setaffinity(0, sizeof before, &before);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1.0;
    int status = 0;
    struct rusage usage = {};
    wait4(child, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (cpuSeconds != nullptr) {
        *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

// A command raced against others in the same run.
struct Contender {
    std::string label;
    std::vector<std::string> argv;
    std::vector<double> times{};
    std::vector<double> cpu{};  // user and system seconds of each timed run
    int core = -1;              // the one core it runs on, or -1 for any
    int firstCores = 0;         // above 0: held to cores 0 to firstCores - 1
};

// Runs every contender `runs` times in turns after one warm-up run each, so that all see the
// same drift of the machine's speed; exits if one fails.
inline void Race(std::vector<Contender>* contenders, int runs) {
    for (Contender& c : *contenders) {
        if (TimeCommand(c.argv, "", nullptr, c.core, c.firstCores) < 0) {
            std::fprintf(stderr, "%s failed\n", c.label.c_str());
            std::exit(1);
        }
    }
    for (int run = 0; run < runs; ++run) {
        for (Contender& c : *contenders) {
            double cpu = 0;
            c.times.push_back(TimeCommand(c.argv, "", &cpu, c.core, c.firstCores));
            c.cpu.push_back(cpu);
        }
    }
}

inline double MedianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
