// The mount's tree from a list of entries: paths cleaned as x cleans them, folders implied by
// paths, the earlier entry keeping a path two entries meet at, and names found again through
// the table whatever its size.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "quill_mount_tree.h"

namespace {

struct Named {
    std::string name;
    bool directory;
    std::uint64_t size;
};

// The tree as text, depth first: "d path" or "f path size #item", children in listed order.
void Show(const MountTree& tree, std::uint32_t index, const std::string& path,
          std::vector<std::string>* lines) {
    const MountNode& node = tree.Node(index);
    for (std::uint32_t i = 0; i < node.childCount; ++i) {
        const std::uint32_t child = tree.Child(node, i);
        const MountNode& shown = tree.Node(child);
        const std::string at = path + "/" + tree.Name(shown);
        lines->push_back(shown.directory ? "d " + at + " #" + std::to_string(shown.item)
                                         : "f " + at + " " + std::to_string(shown.size) + " #" +
                                               std::to_string(shown.item));
        if (shown.directory) Show(tree, child, at, lines);
    }
}

struct Built {
    std::vector<std::string> lines;
    std::vector<std::string> notes;
};

Built BuildFrom(const std::vector<Named>& named, MountTree* tree) {
    ArchiveItems items;
    for (const Named& entry : named) {
        qm_entry record = {};
        record.dos_time = 0x4A2F8C21u;
        record.size = entry.size;
        items.push_back({items.size(), entry.name, entry.directory, record});
    }
    Built built;
    tree->Build(items, 1000, &built.notes);
    Show(*tree, 0, "", &built.lines);
    return built;
}

TEST(MountTree, EntriesMeetAsExtractionWouldHaveThem) {
    struct Case {
        const char* what;
        std::vector<Named> entries;
        std::vector<std::string> lines;
        std::size_t notes;
    };
    const std::vector<Case> cases = {
        {"folders implied, children in byte order",
         {{"b/z.txt", false, 1}, {"b/a.txt", false, 2}, {"B.txt", false, 3}},
         {"f /B.txt 3 #2", "d /b #-1", "f /b/a.txt 2 #1", "f /b/z.txt 1 #0"},
         0},
        {"a folder named after its contents takes the entry",
         {{"d/f", false, 5}, {"d/", true, 0}},
         {"d /d #1", "f /d/f 5 #0"},
         0},
        {"a second file at one path is left out",
         {{"same", false, 1}, {"same", false, 2}},
         {"f /same 1 #0"},
         1},
        {"a file where a folder stands is left out",
         {{"x/y", false, 1}, {"x", false, 2}},
         {"d /x #-1", "f /x/y 1 #0"},
         1},
        {"an entry under a file's name is left out",
         {{"x", false, 2}, {"x/y", false, 1}},
         {"f /x 2 #0"},
         1},
        {"unsafe parts are dropped, a name with nothing left is left out",
         {{"../../up.txt", false, 1}, {"/abs/a", false, 2}, {"..", false, 3}},
         {"d /abs #-1", "f /abs/a 2 #1", "f /up.txt 1 #0"},
         3},
        {"the same name in two folders is two nodes",
         {{"p/n", false, 1}, {"q/n", false, 2}, {"p/q/n", false, 3}},
         {"d /p #-1", "f /p/n 1 #0", "d /p/q #-1", "f /p/q/n 3 #2", "d /q #-1", "f /q/n 2 #1"},
         0},
        // Each entry starts from the folders of the one before: paths that part and meet again,
        // and a path whose folder was refused, must not reuse what no longer applies.
        {"folders of the entry before, parted from and met again",
         {{"a/b/c", false, 1},
          {"a/b/d", false, 2},
          {"a/e/f", false, 3},
          {"a/b", false, 4},
          {"a/b/g", false, 5},
          {"k", false, 6},
          {"k/l/m", false, 7},
          {"k/l/n", false, 8},
          {"k2/l/n", false, 9}},
         {"d /a #-1", "d /a/b #-1", "f /a/b/c 1 #0", "f /a/b/d 2 #1", "f /a/b/g 5 #4", "d /a/e #-1",
          "f /a/e/f 3 #2", "f /k 6 #5", "d /k2 #-1", "d /k2/l #-1", "f /k2/l/n 9 #8"},
         3},
    };
    for (const Case& c : cases) {
        MountTree tree;
        const Built built = BuildFrom(c.entries, &tree);
        EXPECT_EQ(built.lines, c.lines) << c.what;
        EXPECT_EQ(built.notes.size(), c.notes) << c.what;
    }
}

// Nearly as many implied folders as entries, more than the tree keeps room for: the nodes move
// and the table grows while the tree is built, and every path is found again, nothing else.
TEST(MountTree, EveryPathIsFoundAfterTheTableGrew) {
    std::vector<Named> entries;
    for (int i = 0; i < 20000; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "a%d/b%d/c%d/file%05d", i % 7, i % 13, i % 211, i);
        entries.push_back({name, false, static_cast<std::uint64_t>(i)});
    }
    MountTree tree;
    const Built built = BuildFrom(entries, &tree);
    ASSERT_TRUE(built.notes.empty());
    for (int i = 0; i < 20000; ++i) {
        const MountNode* node = tree.Find(("/" + entries[i].name).c_str());
        ASSERT_NE(node, nullptr) << entries[i].name;
        EXPECT_EQ(node->item, i);
        EXPECT_EQ(node->size, static_cast<std::uint64_t>(i));
    }
    const MountNode* folder = tree.Find("//a3//b4/");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->directory);
    EXPECT_EQ(tree.Find("/"), &tree.Node(0));
    EXPECT_EQ(tree.Find("/a3/b4/c9/missing"), nullptr);
    EXPECT_EQ(tree.Find("/a0/b0/c0/file00000/below"), nullptr);  // a file has no children
    EXPECT_EQ(tree.Find("/a3/b"), nullptr);                      // a prefix of a name
}

}  // namespace
