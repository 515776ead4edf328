// What x does about a file that is already where an entry goes, when the user has not said it
// on the command line (-o, -n, -u, --rename): on a terminal it asks, one file at a time. The
// answers for all files (A, N) hold for the rest of the run.
#pragma once

#include <functional>
#include <string>

enum class OverwriteAnswer {
    YES,         // replace this file
    NO,          // keep it
    ALL,         // replace this one and every later one
    NONE,        // keep this one and every later one
    RENAME,      // write the entry under a free name beside it
    UNANSWERED,  // the input ended: keep it, as without a terminal
};

// Whether there is someone to ask: standard input and standard error are a terminal.
bool CanAskAboutExisting();

// "replace docs/a.txt? [y]es, [n]o, [A]ll, [N]one, [r]ename: " on standard error, asked again
// until one of the answers is typed (the first letter counts, in its case).
OverwriteAnswer AskAboutExisting(const std::string& target);

// "name (1).ext", "name (2).ext", ...: the first that `taken` says is free. The extension is
// what follows the last dot, unless the name starts with it (".profile (1)").
std::string FreeNameBeside(const std::string& name,
                           const std::function<bool(const std::string&)>& taken);
