// The folder tree that `quill mount` shows: every entry at the path `quill x` would give it,
// with the folders its path implies. Paths are cleaned by the same code as extraction (absolute
// roots, drive letters and ".." dropped), and where two entries meet, the earlier one keeps the
// path, as x keeps the file it wrote first: a later file of the same name, a file where a
// folder stands, or an entry under a file's name is left out and reported.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "quill_archive.h"

struct MountNode {
    bool directory = false;
    std::int64_t item = -1;  // index into the archive's items; -1 for a folder only implied
    std::uint64_t size = 0;
    std::time_t mtime = 0;
    std::map<std::string, std::uint32_t> children;  // name -> node index, sorted for listing
};

class MountTree {
  public:
    // impliedTime: the time of folders that no entry names (the archive file's own).
    // Each entry left out or renamed adds one line to *notes.
    void Build(const std::vector<ArchiveItem>& items, std::time_t impliedTime,
               std::vector<std::string>* notes);

    // The node at a '/'-separated path ("/" is the root); null when there is none.
    const MountNode* Find(const char* path) const;
    const MountNode& Node(std::uint32_t index) const { return nodes_[index]; }
    std::size_t Count() const { return nodes_.size(); }

  private:
    std::uint32_t AddNode(bool directory, std::time_t mtime);

    std::vector<MountNode> nodes_;
};
