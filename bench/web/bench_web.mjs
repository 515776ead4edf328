// The page's WebAssembly decoder against the native quill on the same archive, one thread,
// in turns: `node bench_web.mjs QUILL ARCHIVE...` (the module from build/wasm/web). Prints the
// median of 7 runs of each and the ratio, per archive. Run with --no-experimental-fetch: the
// module's loader would otherwise fetch its .wasm by URL.
import { execFileSync } from "node:child_process";
import { closeSync, fstatSync, openSync, readSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const wasmDir = process.env.QUILL_WASM_DIR ?? join(here, "../../build/wasm/web");
// QUILL_WASM_MODULE=quillmark-simd (with QUILL_WASM_DIR=build/wasm-simd/web): the module
// with WebAssembly SIMD.
const moduleName = process.env.QUILL_WASM_MODULE ?? "quillmark";
const createQuillmark = createRequire(import.meta.url)(join(wasmDir, `${moduleName}.js`));
const [quill, ...archives] = process.argv.slice(2);
const RUNS = 7;

const module = await createQuillmark({ locateFile: (name) => join(wasmDir, name) });
const open = module.cwrap("web_open", "number", ["string"]);
const close = module.cwrap("web_close", null, []);
const count = module.cwrap("web_entry_count", "number", []);
const field = module.cwrap("web_entry_field", "number", ["number", "number"]);
const extract = module.cwrap("web_extract", "number", ["number"]);

function median(values) {
    return values.sort((a, b) => a - b)[values.length >> 1];
}

function wasmSeconds(path) {
    const fd = openSync(path, "r");
    const size = fstatSync(fd).size;
    module.webVolumes = {
        open: (index) => (index === 0 ? 0 : 1),
        size: () => size,
        readAt: (index, buffer, length, offset) =>
            readSync(fd, module.HEAPU8, buffer, Math.min(length, size - offset), offset),
    };
    module.webSink = () => 0;
    if (open("") < 0) throw new Error(`cannot open ${path}`);
    let bytes = 0;
    const start = process.hrtime.bigint();
    for (let i = 0; i < count(); ++i) {
        if (extract(i) !== 0) throw new Error(`${path}: entry ${i} fails`);
        bytes += field(i, 0);
    }
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    close();
    closeSync(fd);
    return { seconds, bytes };
}

function nativeSeconds(path) {
    const start = process.hrtime.bigint();
    execFileSync(quill, ["t", "-q", "-T", "1", path]);
    return Number(process.hrtime.bigint() - start) / 1e9;
}

console.log("archive | size | native | wasm | wasm / native");
for (const path of archives) {
    const wasm = [];
    const native = [];
    let bytes = 0;
    for (let run = 0; run < RUNS; ++run) {
        native.push(nativeSeconds(path));
        const got = wasmSeconds(path);
        wasm.push(got.seconds);
        bytes = got.bytes;
    }
    const mb = bytes / 1e6;
    const n = mb / median(native);
    const w = mb / median(wasm);
    console.log(`${path} | ${mb.toFixed(1)} MB | ${n.toFixed(1)} MB/s | ${w.toFixed(1)} MB/s | ${(w / n).toFixed(2)}x`);
}
