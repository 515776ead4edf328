// The plugin's object for one open archive: the reader and the handlers' place in its entry
// list. It lives from a successful open to the close of that archive and is shared with
// nothing else, so the plugin needs neither global state nor locks.
#pragma once

#include "torvex.h"

struct PluginArchive {
    CTorvex archiveReader;
    // The entry next-entry describes and extract works on; may stand one past the last. The
    // reader's currentEntry follows it only when an entry is extracted.
    EntryRecord* cursor = nullptr;
};
