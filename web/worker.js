// The page's worker: it owns the WebAssembly module, the chosen Files and the password, and
// answers the page's requests one at a time. Everything here is synchronous inside a request
// (the module reads through FileReaderSync), which is why it runs off the page's thread; the
// page cancels a request by ending this worker and starting another. The protocol is written
// down in docs/web.md.
import { downloadZip } from "client-zip";

// The module with WebAssembly SIMD where the browser validates a SIMD instruction (i8x16.popcnt
// of a splat), else the one without; both define createQuillmark.
const SIMD_PROBE = new Uint8Array([
    0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253,
    15, 253, 98, 11,
]);
importScripts(WebAssembly.validate(SIMD_PROBE) ? "quillmark-simd.js" : "quillmark.js");

const reader = new FileReaderSync();
let module = null;
let bridge = null;
let volumes = []; // File per volume index: 0 the .alz, 1 the .a00, ...
let bytesRead = 0;

const ready = createQuillmark({ locateFile: (name) => name }).then((instance) => {
    module = instance;
    const c = (name, result, args) => instance.cwrap(name, result, args);
    bridge = {
        open: c("web_open", "number", ["string"]),
        close: c("web_close", null, []),
        openErrorText: c("web_open_error_text", "string", []),
        errorText: c("web_error_text", "string", ["number"]),
        lastErrorText: c("web_last_error_text", "string", []),
        status: c("web_status", "number", ["number"]),
        missingVolume: c("web_missing_volume", "string", []),
        entryCount: c("web_entry_count", "number", []),
        entryName: c("web_entry_name", "string", ["number"]),
        entryField: c("web_entry_field", "number", ["number", "number"]),
        cleanPath: c("web_clean_path", "string", ["string"]),
        setPassword: c("web_set_password", "number", ["number"]),
        extract: c("web_extract", "number", ["number"]),
        readStart: c("web_read_start", "number", ["number", "number", "number"]),
        readErrorText: c("web_read_error_text", "string", []),
    };
    instance.webVolumes = {
        open: (index) => (index < volumes.length && volumes[index] ? 0 : 1),
        size: (index) => volumes[index].size,
        readAt: (index, buffer, length, offset) => {
            const file = volumes[index];
            const end = Math.min(file.size, offset + length);
            if (offset >= end) return 0;
            try {
                const bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(offset, end)));
                instance.HEAPU8.set(bytes, buffer);
                bytesRead += bytes.length;
                return bytes.length;
            } catch (error) {
                return -1; // the file went away or cannot be read any more
            }
        },
    };
});

// Result values of quillmark.h that the page words for a person.
const QM = {
    OK: 0, WARN_PARTIAL: 1, OPEN: -3, NOT_ALZ: -4, DAMAGED: -5, READ: -6, DATA: -7, CRC: -8,
    SIZE: -9, METHOD: -10, NO_PASSWORD: -11, WRONG_PASSWORD: -12, ABORTED: -13, CHARSET: -14,
    MEMORY: -2,
};

// The volume index a chosen file's name stands for, and the set's base name: NAME.alz is 0,
// NAME.a00 is 1, ..., NAME.a99 is 100, then NAME.b00 and on (up to 1000 volumes).
function volumeIndex(name) {
    const match = /^(.*)\.([a-z])([0-9]{2})$/i.exec(name);
    if (/\.alz$/i.test(name)) return { base: name.slice(0, -4), index: 0 };
    if (!match) return null;
    const letter = match[2].toLowerCase().charCodeAt(0) - 97;
    const index = 1 + letter * 100 + Number(match[3]);
    return index < 1000 ? { base: match[1], index } : null;
}

function volumeName(base, index) {
    if (index === 0) return `${base}.alz`;
    const letter = String.fromCharCode(97 + Math.floor((index - 1) / 100));
    return `${base}.${letter}${String((index - 1) % 100).padStart(2, "0")}`;
}

// Puts the chosen files in volume order, whatever order they were chosen in. Volumes of
// another set and other files are left out and named.
function arrangeVolumes(files) {
    const parsed = files.map((file) => ({ file, at: volumeIndex(file.name) }));
    const first = parsed.find((p) => p.at && p.at.index === 0);
    if (!first) {
        const later = parsed.find((p) => p.at);
        if (later) {
            return { error: `${later.file.name} is a later part of a split archive. ` +
                `Choose ${volumeName(later.at.base, 0)} together with it.` };
        }
        return { error: `${files[0].name} is not an ALZ archive (its name does not end in .alz).` };
    }
    const base = first.at.base;
    const arranged = [];
    const ignored = [];
    for (const p of parsed) {
        if (p.at && p.at.base.toLowerCase() === base.toLowerCase() && !arranged[p.at.index]) {
            arranged[p.at.index] = p.file;
        } else {
            ignored.push(p.file.name);
        }
    }
    return { base, arranged, ignored, firstName: first.file.name };
}

function errorText(result) {
    switch (result) {
        case QM.OPEN: return "The file could not be read. It may have been moved or deleted.";
        case QM.NOT_ALZ: return "This file is not an ALZ archive.";
        case QM.DAMAGED: return "The archive is damaged before its first entry: nothing in it can be read.";
        case QM.READ: return "Part of its data is missing: the archive, or one of its parts, ends before the entry does.";
        case QM.DATA: return "It is damaged: its packed data cannot be decoded.";
        case QM.CRC: return "It is damaged: what it decodes to does not match the checksum the archive records.";
        case QM.SIZE: return "It is damaged: it decodes to a different size than the archive records.";
        case QM.METHOD: return "It is packed with a method this page does not know.";
        case QM.MEMORY: return "The browser ran out of memory for it.";
        case QM.CHARSET: return "This page does not know that character set.";
        default: return `It could not be read (${bridge.errorText(result)}).`;
    }
}

function listEntries() {
    const count = bridge.entryCount();
    const entries = new Array(count);
    for (let i = 0; i < count; ++i) {
        const name = bridge.entryName(i);
        entries[i] = {
            index: i,
            name,
            path: bridge.cleanPath(name),
            size: bridge.entryField(i, 0),
            packed: bridge.entryField(i, 1),
            method: bridge.entryField(i, 2),
            dosTime: bridge.entryField(i, 3),
            directory: bridge.entryField(i, 4) === 1,
            encrypted: bridge.entryField(i, 5) === 1,
        };
    }
    return entries;
}

let arrangement = null;

function open(message) {
    const arranged = arrangeVolumes(message.files);
    if (arranged.error) return { type: "error", message: arranged.error };
    arrangement = arranged;
    volumes = arranged.arranged;
    const result = bridge.open(message.charset);
    if (result < 0) {
        return { type: "error", message: `${arranged.firstName}: ${errorText(result)}` };
    }
    const reply = {
        type: "opened",
        name: arranged.base,
        entries: listEntries(),
        volumes: bridge.status(0),
        ignored: arranged.ignored,
        notes: [],
    };
    // A set cut short: name the part that is missing, by the name the user would look for.
    const missing = bridge.missingVolume();
    const missingIndex = /^volume ([0-9]+)$/.exec(missing);
    const endedEarly = bridge.status(2) === 1;
    if (missingIndex && (endedEarly || result === QM.WARN_PARTIAL)) {
        reply.missing = volumeName(arranged.base, Number(missingIndex[1]));
        reply.notes.push(`Part ${reply.missing} of this split archive is missing. Choose it ` +
            "together with the other parts; the entries before it are listed.");
    } else if (result === QM.WARN_PARTIAL) {
        reply.notes.push("The archive is damaged after the entries listed here; " +
            "those can still be read.");
    }
    if (arranged.ignored.length) {
        reply.notes.push(`Not part of this archive, left out: ${arranged.ignored.join(", ")}.`);
    }
    return reply;
}

// Runs one extraction into a Blob. Progress goes out at most every 100 ms.
function extract(id, index) {
    const total = bridge.entryField(index, 0);
    const chunks = [];
    let done = 0;
    let shown = 0;
    module.webSink = (data, length) => {
        chunks.push(module.HEAPU8.slice(data, data + length));
        done += length;
        const now = performance.now();
        if (now - shown > 100) {
            shown = now;
            postMessage({ type: "progress", id, done, total, bytesRead });
        }
        return 0;
    };
    const result = bridge.extract(index);
    module.webSink = null;
    if (result === QM.OK) return { result, blob: new Blob(chunks) };
    return { result, text: bridge.lastErrorText() };
}

function failure(id, index, result, detail) {
    if (result === QM.NO_PASSWORD || result === QM.WRONG_PASSWORD) {
        return { type: "need-password", id, index, wrong: result === QM.WRONG_PASSWORD };
    }
    return { type: "failed", id, index, message: errorText(result), detail };
}

const PREVIEW_BYTES = 256 * 1024;
const PREVIEW_WHOLE_LIMIT = 32 * 1024 * 1024;

function preview(message) {
    const { id, index } = message;
    const size = bridge.entryField(index, 0);
    // Images show only whole and checked; text may show its start.
    if (message.kind === "image" || size <= PREVIEW_BYTES) {
        if (size > PREVIEW_WHOLE_LIMIT) {
            return { type: "failed", id, index, message: "It is too large to preview. Download it instead." };
        }
        const got = extract(id, index);
        if (got.result !== QM.OK) return failure(id, index, got.result, got.text);
        return { type: "preview", id, index, blob: got.blob, whole: true };
    }
    const buffer = module._malloc(PREVIEW_BYTES);
    try {
        const got = bridge.readStart(index, buffer, PREVIEW_BYTES);
        if (got < 0) return failure(id, index, got, bridge.readErrorText());
        const bytes = module.HEAPU8.slice(buffer, buffer + got);
        return { type: "preview", id, index, blob: new Blob([bytes]), whole: false };
    } finally {
        module._free(buffer);
    }
}

// The zip of every sound entry, with its folders and times. An entry that fails stays out of
// it, and the reply names it: a zip is never given a part of an entry as if it were whole.
async function zipAll(message) {
    const { id } = message;
    const entries = listEntries();
    const failed = [];
    let needPassword = null;
    const total = entries.reduce((sum, e) => sum + (e.directory ? 0 : e.size), 0);
    let before = 0;
    function* items() {
        for (const entry of entries) {
            if (!entry.path) continue;
            const lastModified = dosDate(entry.dosTime);
            if (entry.directory) {
                yield { name: `${entry.path}/`, lastModified };
                continue;
            }
            const got = extract(id, entry.index);
            if (got.result === QM.OK) {
                yield { name: entry.path, lastModified, input: got.blob };
            } else if (got.result === QM.NO_PASSWORD || got.result === QM.WRONG_PASSWORD) {
                needPassword = { index: entry.index, wrong: got.result === QM.WRONG_PASSWORD };
                return;
            } else {
                failed.push({ index: entry.index, name: entry.name, message: errorText(got.result) });
            }
            before += entry.size;
            postMessage({ type: "progress", id, done: before, total, bytesRead });
        }
    }
    const blob = await downloadZip(items()).blob();
    if (needPassword) return { type: "need-password", id, ...needPassword };
    return { type: "zip", id, blob, name: `${arrangement.base}.zip`, failed };
}

// DOS stamps are the local time of whoever wrote the archive; shown and kept as local time.
function dosDate(dos) {
    const date = dos >>> 16;
    const time = dos & 0xffff;
    return new Date(1980 + (date >> 9), ((date >> 5) & 15) - 1, date & 31,
        time >> 11, (time >> 5) & 63, (time & 31) * 2);
}

// The password goes from the message into the module's memory and the library's own copy,
// and the buffer it passed through is wiped; it is never posted back or kept here.
function setPassword(value) {
    const length = module.lengthBytesUTF8(value) + 1;
    const buffer = module._malloc(length);
    module.stringToUTF8(value, buffer, length);
    const result = bridge.setPassword(buffer);
    module.HEAPU8.fill(0, buffer, buffer + length);
    module._free(buffer);
    return result;
}

async function handle(message) {
    await ready;
    switch (message.type) {
        case "open": return open(message);
        case "password":
            setPassword(message.value);
            return { type: "password-set", id: message.id };
        case "download": {
            const got = extract(message.id, message.index);
            if (got.result !== QM.OK) return failure(message.id, message.index, got.result, got.text);
            return { type: "download", id: message.id, index: message.index, blob: got.blob };
        }
        case "preview": return preview(message);
        case "zip": return zipAll(message);
        default: return { type: "error", message: `unknown request ${message.type}` };
    }
}

// Requests are answered strictly in turn, so a zip in progress (which awaits) never shares
// the module with another request.
let queue = Promise.resolve();
self.onmessage = (event) => {
    queue = queue.then(async () => {
        let reply;
        try {
            reply = await handle(event.data);
        } catch (error) {
            reply = { type: "error", id: event.data.id, message: `Something went wrong inside the page: ${error.message}` };
        }
        reply.id = event.data.id;
        reply.bytesRead = bytesRead;
        postMessage(reply);
    });
};
