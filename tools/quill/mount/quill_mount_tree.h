// The folder tree that `quill mount` shows: every entry at the path `quill x` would give it,
// with the folders its path implies. Paths are cleaned by the same code as extraction (absolute
// roots, drive letters and ".." dropped), and where two entries meet, the earlier one keeps the
// path, as x keeps the file it wrote first: a later file of the same name, a file where a
// folder stands, or an entry under a file's name is left out and reported.
//
// Mounting an archive of a hundred thousand entries should cost little more than listing it,
// and fresh memory is what a large tree costs most. So nodes are small and plain, in one
// array; names sit end to end in one buffer; a name is found through one open-addressed table
// keyed by (folder, name) instead of a sorted map per folder; and each folder's children are
// laid out in name order once, when the tree is complete.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "quill_archive.h"
#include "quill_large_blocks.h"

struct MountNode {
    std::uint64_t size = 0;
    std::time_t mtime = 0;
    std::int64_t item = -1;  // index into the archive's items; -1 for a folder only implied
    std::uint32_t parent = 0;
    std::uint32_t nameAt = 0;  // the last component, NUL-terminated, in the tree's names
    std::uint32_t nameLength = 0;
    std::uint32_t firstChild = 0;  // a folder's children: a run of the tree's child list
    std::uint32_t childCount = 0;
    bool directory = false;
};

class MountTree {
  public:
    // impliedTime: the time of folders that no entry names (the archive file's own).
    // Each entry left out or renamed adds one line to *notes.
    void Build(const ArchiveItems& items, std::time_t impliedTime, std::vector<std::string>* notes);

    // The node at a '/'-separated path ("/" is the root); null when there is none.
    const MountNode* Find(const char* path) const;
    const MountNode& Node(std::uint32_t index) const { return nodes_[index]; }
    std::size_t Count() const { return nodes_.size(); }
    const char* Name(const MountNode& node) const { return names_.data() + node.nameAt; }
    // The index of a folder's i-th child, in byte order of the children's names.
    std::uint32_t Child(const MountNode& folder, std::uint32_t i) const {
        return children_[folder.firstChild + i];
    }

  private:
    static constexpr std::uint32_t EMPTY = 0;  // the root is nobody's child

    std::string_view NameOf(std::uint32_t index) const {
        return {names_.data() + nodes_[index].nameAt, nodes_[index].nameLength};
    }
    // A slot holds a node's index in its low half and its hash's top bits in the high half,
    // so that a probe past other names rarely has to look at their nodes.
    struct Probe {
        std::size_t slot;
        std::uint64_t tag;
    };
    Probe Locate(std::uint32_t parent, std::string_view name) const;
    Probe LocateHashed(std::uint32_t parent, std::string_view name, std::size_t hash) const;
    std::uint32_t At(const Probe& probe) const {
        return static_cast<std::uint32_t>(slots_[probe.slot]);
    }
    // Adds the child `name` of `parent` where `probe`, the name's probe, found no node.
    std::uint32_t AddNode(std::uint32_t parent, std::string_view name, bool directory,
                          std::time_t mtime, Probe probe);
    void Rehash(std::size_t size);
    void LayOutChildren();

    std::vector<MountNode, QuillLargeBlocks<MountNode>> nodes_;
    std::string names_;
    std::vector<std::uint64_t, QuillLargeBlocks<std::uint64_t>>
        slots_;  // a power of two, at most half full
    std::vector<std::uint32_t> children_;
};
