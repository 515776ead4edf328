/*
 * Turns the flat list of archive entries into a tree held in one vector, where folders refer to
 * their children by index and index 0 is the root. Build empties the vector and takes one entry at
 * a time: it cleans the path, walks or makes the folders above the last component, then attaches
 * that component or notes why it can't. Find walks the same child maps and returns a pointer into
 * the vector, so a later Build invalidates earlier results.
 */
#include "quill_mount_tree.h"

#include <cstring>

#include "quill_dos_time.h"
#include "quill_paths.h"

// The caller must enter the returned index in a parent's children. push_back can move the whole
// vector, so no reference to a node may be held across this call.
std::uint32_t MountTree::AddNode(bool directory, std::time_t mtime) {
    MountNode node;
    node.directory = directory;
    node.mtime = mtime;
    nodes_.push_back(std::move(node));
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

void MountTree::Build(const std::vector<ArchiveItem>& items, std::time_t impliedTime,
                      std::vector<std::string>* notes) {
    nodes_.clear();
    AddNode(true, impliedTime);
    for (std::size_t index = 0; index < items.size(); ++index) {
        const ArchiveItem& item = items[index];
        const CleanPath path = CleanEntryPath(item.name, false);
        if (path.components.empty()) {
            // A folder entry that cleans to nothing with no part stripped is just the root, which
            // exists already, so it gets no note.
            if (path.Stripped() || !item.directory) {
                notes->push_back(item.name + ": no usable path is left; left out");
            }
            continue;
        }
        const std::string target = JoinPath(path.components);
        if (path.Stripped()) {
            notes->push_back(item.name + ": stripped " + DescribeStripped(path) + "; shown as " +
                             target);
        }
        std::time_t mtime = impliedTime;
        DosTimeToUnix(item.record->dosDateTime, &mtime);

        std::uint32_t at = 0;
        bool blocked = false;
        // For a/b/c.txt this enters or makes a, then b, and leaves c.txt for the code below. A
        // folder made here is empty, so a blocking file can only turn up before the first new
        // folder: a blocked entry adds no nodes.
        for (std::size_t i = 0; i + 1 < path.components.size(); ++i) {
            const auto found = nodes_[at].children.find(path.components[i]);
            if (found == nodes_[at].children.end()) {
                const std::uint32_t folder = AddNode(true, impliedTime);
                nodes_[at].children.emplace(path.components[i], folder);
                at = folder;
            } else if (nodes_[found->second].directory) {
                at = found->second;
            } else {
                blocked = true;
                break;
            }
        }
        if (blocked) {
            notes->push_back(target + ": a file of an earlier entry stands in its path; left out");
            continue;
        }
        const std::string& last = path.components.back();
        const auto found = nodes_[at].children.find(last);
        if (found != nodes_[at].children.end()) {
            MountNode& existing = nodes_[found->second];
            if (item.directory && existing.directory) {
                // A folder named by an entry after its contents: it takes the entry's time.
                if (existing.item < 0) {
                    existing.item = static_cast<std::int64_t>(index);
                    existing.mtime = mtime;
                }
                continue;
            }
            notes->push_back(target + ": an earlier entry has this path; left out");
            continue;
        }
        const std::uint32_t node = AddNode(item.directory, mtime);
        nodes_[node].item = static_cast<std::int64_t>(index);
        if (!item.directory) nodes_[node].size = item.record->uncompressedSize;
        nodes_[at].children.emplace(last, node);
    }
}

const MountNode* MountTree::Find(const char* path) const {
    std::uint32_t at = 0;
    const char* p = path;
    // Extra slashes are skipped: "//a/b/" takes the steps a and b, while "" and "/" stay at the
    // root.
    while (*p != '\0') {
        while (*p == '/')
            ++p;
        if (*p == '\0') break;
        const char* end = std::strchr(p, '/');
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        const MountNode& node = nodes_[at];
        if (!node.directory) return nullptr;
        const auto found = node.children.find(std::string(p, length));
        if (found == node.children.end()) return nullptr;
        at = found->second;
        p += length;
    }
    return &nodes_[at];
}
