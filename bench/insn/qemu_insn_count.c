/* A plugin for qemu's user-mode emulators that counts the guest instructions a program
 * executes, so a 32-bit and a 64-bit build of the same code can be compared on the same work
 * on a machine that runs neither natively at its real speed. Counts are exact and repeatable:
 * every translated block adds its instruction count each time it runs.
 *
 * qemu -plugin ./libqemu_insn_count.so[,out=FILE][,hot=N] PROGRAM ...
 *
 * prints "instructions N", and with hot=N the N translated blocks that executed the most
 * instructions ("block ADDRESS INSTRUCTIONS"), to find where two builds differ.
 *
 * Debian ships qemu with plugin support but without the plugin header, so the few declarations
 * used are written out here; they are those of the plugin interface's version 1. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_info_t;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);

uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op,
                                              void* ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);

#define EXPORT __attribute__((visibility("default")))

EXPORT int qemu_plugin_version = 1;

/* One counter: the programs measured run on one thread (inline adds are not atomic). */
static uint64_t executed;
static char outPath[4096];

/* With hot=N: one record per translation, its own counter bumped inline; records never move,
 * since the translated code holds their counters' addresses. A block translated twice has two
 * records, merged by address at the end. */
struct Block {
    uint64_t vaddr;
    uint64_t insns;
    uint64_t runs;
};
static long hotCount;
static struct Block** blocks;
static size_t blockCount, blockCapacity;

static void OnTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    const size_t insns = qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, insns);
    if (hotCount == 0) return;
    if (blockCount == blockCapacity) {
        blockCapacity = blockCapacity == 0 ? 4096 : 2 * blockCapacity;
        blocks = realloc(blocks, blockCapacity * sizeof *blocks);
        if (blocks == NULL) abort();
    }
    struct Block* block = calloc(1, sizeof *block);
    if (block == NULL) abort();
    block->vaddr = qemu_plugin_tb_vaddr(tb);
    block->insns = insns;
    blocks[blockCount++] = block;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &block->runs, 1);
}

static uint64_t Executed(const struct Block* block) {
    return block->insns * block->runs;
}

static int ByAddress(const void* a, const void* b) {
    const struct Block* x = *(struct Block* const*)a;
    const struct Block* y = *(struct Block* const*)b;
    return x->vaddr < y->vaddr ? -1 : x->vaddr > y->vaddr;
}

static int ByExecuted(const void* a, const void* b) {
    const uint64_t x = Executed(*(struct Block* const*)a);
    const uint64_t y = Executed(*(struct Block* const*)b);
    return x > y ? -1 : x < y;
}

static void PrintHot(FILE* out) {
    qsort(blocks, blockCount, sizeof *blocks, ByAddress);
    size_t merged = 0;
    for (size_t i = 0; i < blockCount; ++i) {
        if (merged > 0 && blocks[merged - 1]->vaddr == blocks[i]->vaddr) {
            /* Same start, perhaps another length: keep the total in the first record. */
            blocks[merged - 1]->runs = 1;
            blocks[merged - 1]->insns = Executed(blocks[merged - 1]) + Executed(blocks[i]);
        } else {
            blocks[merged++] = blocks[i];
        }
    }
    qsort(blocks, merged, sizeof *blocks, ByExecuted);
    for (size_t i = 0; i < merged && i < (size_t)hotCount; ++i)
        fprintf(out, "block 0x%" PRIx64 " %" PRIu64 "\n", blocks[i]->vaddr, Executed(blocks[i]));
}

static void OnExit(qemu_plugin_id_t id, void* userdata) {
    (void)id;
    (void)userdata;
    FILE* out = outPath[0] != '\0' ? fopen(outPath, "w") : stderr;
    if (out == NULL) return;
    fprintf(out, "instructions %" PRIu64 "\n", executed);
    if (hotCount > 0) PrintHot(out);
    if (out != stderr) fclose(out);
}

EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const struct qemu_info_t* info, int argc,
                               char** argv) {
    (void)info;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "out=", 4) == 0 && strlen(argv[i] + 4) < sizeof outPath) {
            strcpy(outPath, argv[i] + 4);
        } else if (strncmp(argv[i], "hot=", 4) == 0 && atol(argv[i] + 4) > 0) {
            hotCount = atol(argv[i] + 4);
        } else {
            fprintf(stderr, "qemu_insn_count: unknown argument %s\n", argv[i]);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, OnTranslate);
    qemu_plugin_register_atexit_cb(id, OnExit, NULL);
    return 0;
}
