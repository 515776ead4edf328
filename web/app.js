// The page's own thread: what a person sees and does. Every archive byte is read and decoded
// in worker.js; this side keeps the chosen Files (to start a new worker after a cancel), the
// listing, and nothing secret: the password goes to the worker as soon as it is typed.
"use strict";

const $ = (id) => document.getElementById(id);
const METHODS = { 0: "stored", 1: "block-sorting", 2: "deflate" };
const IMAGE_TYPES = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif",
    webp: "image/webp", bmp: "image/bmp", avif: "image/avif" };
const TEXT_EXTENSIONS = new Set(["txt", "text", "md", "csv", "tsv", "log", "ini", "cfg", "conf",
    "json", "xml", "html", "htm", "css", "js", "c", "h", "cpp", "hpp", "py", "java", "sh", "bat",
    "nfo", "srt", "smi", "yaml", "yml", "toml", "rtf", "sql"]);
const ROWS_AT_ONCE = 2000;

let worker = null;
let chosenFiles = [];
let entries = [];
let view = [];
let shownRows = ROWS_AT_ONCE;
let sortKey = null;
let sortAscending = true;
let nextId = 1;
const pending = new Map(); // id -> { request, resolve }
let busy = null;           // the request the progress bar and Cancel stand for
const states = new Map();  // entry index -> { failed: message } | { ok: true }

function startWorker() {
    worker = new Worker("worker.js");
    worker.onmessage = (event) => onReply(event.data);
    worker.onerror = (event) => {
        event.preventDefault();
        showAlert("The page stopped working on this archive (the browser may have run out of " +
            "memory). Choose the archive again to go on.");
        for (const { resolve } of pending.values()) resolve({ type: "gone" });
        pending.clear();
        endWork();
        worker = null;
    };
}

function request(message, work) {
    if (!worker) startWorker();
    const id = nextId++;
    return new Promise((resolve) => {
        pending.set(id, { request: message, resolve });
        if (work) beginWork(id, work);
        worker.postMessage({ ...message, id });
    });
}

function onReply(reply) {
    if (typeof reply.bytesRead === "number") document.body.dataset.bytesRead = reply.bytesRead;
    if (reply.type === "progress") {
        if (busy === reply.id && reply.total > 0) {
            $("progress").max = reply.total;
            $("progress").value = reply.done;
        }
        return;
    }
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (busy === reply.id) endWork();
    waiting.resolve(reply);
}

// ---- Messages ----------------------------------------------------------------------------

function showAlert(text) {
    const alert = $("alert");
    alert.textContent = text;
    alert.hidden = false;
}

function clearAlert() {
    $("alert").textContent = "";
    $("alert").hidden = true;
}

function setNotes(lines) {
    const notes = $("notes");
    notes.replaceChildren(...lines.map((line) => {
        const p = document.createElement("p");
        p.textContent = line;
        return p;
    }));
}

// ---- Long work ----------------------------------------------------------------------------

function beginWork(id, label) {
    busy = id;
    $("work-label").textContent = label;
    $("progress").removeAttribute("value");
    $("work").hidden = false;
    $("cancel").focus();
}

function endWork() {
    const hadFocus = document.activeElement === $("cancel");
    busy = null;
    $("work").hidden = true;
    if (hadFocus) $("download-all").focus();
}

// A worker busy decoding cannot hear a message, so a cancel ends it; the next request starts
// a new one, which opens the same Files again (a listing reads only the records).
async function cancelWork() {
    if (busy === null) return;
    worker.terminate();
    worker = null;
    for (const { resolve } of pending.values()) resolve({ type: "cancelled" });
    pending.clear();
    endWork();
    setNotes(["Cancelled."]);
    const reply = await request({ type: "open", files: chosenFiles, charset: $("charset").value });
    if (reply.type !== "opened") showAlert(reply.message);
}

// ---- Opening ------------------------------------------------------------------------------

async function openFiles(files) {
    if (!files.length) return;
    clearAlert();
    setNotes([]);
    closePreview();
    if (worker) worker.terminate();
    worker = null;
    pending.clear();
    chosenFiles = files;
    states.clear();
    const reply = await request({ type: "open", files, charset: $("charset").value },
        "Reading the archive…");
    if (reply.type === "cancelled" || reply.type === "gone") return;
    if (reply.type !== "opened") {
        $("archive").hidden = true;
        showAlert(reply.message);
        return;
    }
    if (reply.missing) showAlert(reply.notes[0]);
    setNotes(reply.missing ? reply.notes.slice(1) : reply.notes);
    entries = reply.entries;
    $("archive-heading").textContent = `${reply.name}.alz`;
    const files_ = entries.filter((e) => !e.directory);
    const total = files_.reduce((sum, e) => sum + e.size, 0);
    const encrypted = files_.filter((e) => e.encrypted).length;
    $("summary").textContent = `${files_.length} ${files_.length === 1 ? "file" : "files"}, ` +
        `${formatSize(total)} in all` + (reply.volumes > 1 ? `, in ${reply.volumes} parts` : "") +
        (encrypted ? `; ${encrypted} encrypted` : "") + ".";
    $("archive").hidden = false;
    shownRows = ROWS_AT_ONCE;
    applyView();
}

// ---- The listing --------------------------------------------------------------------------

function formatSize(bytes) {
    if (bytes < 1024) return `${bytes} B`;
    const units = ["KB", "MB", "GB", "TB"];
    let value = bytes / 1024;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
        value /= 1024;
        ++unit;
    }
    return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

function dosDate(dos) {
    const date = dos >>> 16;
    const time = dos & 0xffff;
    return new Date(1980 + (date >> 9), ((date >> 5) & 15) - 1, date & 31,
        time >> 11, (time >> 5) & 63, (time & 31) * 2);
}

function formatDate(dos) {
    const d = dosDate(dos);
    if (Number.isNaN(d.getTime())) return "";
    const two = (n) => String(n).padStart(2, "0");
    return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
        `${two(d.getHours())}:${two(d.getMinutes())}`;
}

function extensionOf(name) {
    const base = name.slice(name.lastIndexOf("/") + 1);
    const dot = base.lastIndexOf(".");
    return dot > 0 ? base.slice(dot + 1).toLowerCase() : "";
}

function previewKind(entry) {
    if (entry.directory) return null;
    const extension = extensionOf(entry.name);
    if (IMAGE_TYPES[extension]) return "image";
    if (TEXT_EXTENSIONS.has(extension)) return "text";
    return null;
}

function applyView() {
    const filter = $("filter").value.trim().toLowerCase();
    view = filter ? entries.filter((e) => e.name.toLowerCase().includes(filter)) : entries.slice();
    if (sortKey) {
        const sign = sortAscending ? 1 : -1;
        const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
        view.sort((a, b) => sign * (sortKey === "name" ? collator.compare(a.name, b.name)
            : a[sortKey] - b[sortKey]));
    }
    for (const th of document.querySelectorAll("#entries th[aria-sort]")) {
        const key = th.querySelector("button").dataset.key;
        th.setAttribute("aria-sort", key !== sortKey ? "none"
            : sortAscending ? "ascending" : "descending");
    }
    renderRows();
}

// Rows are built with text nodes only: entry names come from the archive, and a name is text,
// whatever it looks like. Thousands of rows are built in one fragment; past ROWS_AT_ONCE a
// button adds more, so a huge archive never stalls the page.
function renderRows() {
    const body = document.querySelector("#entries tbody");
    const fragment = document.createDocumentFragment();
    for (const entry of view.slice(0, shownRows)) fragment.append(makeRow(entry));
    body.replaceChildren(fragment);
    $("more").hidden = view.length <= shownRows;
}

function cell(text, className) {
    const td = document.createElement("td");
    td.textContent = text;
    if (className) td.className = className;
    return td;
}

function makeRow(entry) {
    const tr = document.createElement("tr");
    tr.dataset.index = entry.index;
    const name = cell(entry.directory && !entry.name.endsWith("/") ? `${entry.name}/` : entry.name, "name");
    if (entry.directory) name.classList.add("folder");
    tr.append(name);
    tr.append(cell(entry.directory ? "" : formatSize(entry.size), "size"));
    tr.append(cell(formatDate(entry.dosTime)));
    tr.append(cell(METHODS[entry.method] ?? `method ${entry.method}`));
    const state = states.get(entry.index);
    const stateCell = cell((entry.encrypted ? "🔒 encrypted" : "") +
        (state?.failed ? `${entry.encrypted ? "; " : ""}failed: ${state.failed}` : ""), "state");
    if (state?.failed) tr.classList.add("failed");
    tr.append(stateCell);
    const actions = document.createElement("td");
    if (!entry.directory) {
        const download = document.createElement("button");
        download.type = "button";
        download.className = "download";
        download.textContent = "Download";
        download.setAttribute("aria-label", `Download ${entry.name}`);
        download.addEventListener("click", () => downloadEntry(entry));
        actions.append(download);
        if (previewKind(entry)) {
            const show = document.createElement("button");
            show.type = "button";
            show.className = "preview";
            show.textContent = "Preview";
            show.setAttribute("aria-label", `Preview ${entry.name}`);
            show.addEventListener("click", () => previewEntry(entry));
            actions.append(show);
        }
    }
    tr.append(actions);
    return tr;
}

function markFailed(index, message) {
    states.set(index, { failed: message });
    const row = document.querySelector(`#entries tr[data-index="${index}"]`);
    if (row) row.replaceWith(makeRow(entries[index]));
}

// ---- Passwords ----------------------------------------------------------------------------

// Resolves true once a password has been handed to the worker, false when the person
// declines. The field is cleared as soon as its value is posted.
function askPassword(entry, wrong) {
    const form = $("password-form");
    const field = $("password");
    $("password-prompt").textContent = `${entry.name} is encrypted. Enter its password.`;
    if (wrong) showAlert(`That password does not open ${entry.name}. Try again.`);
    form.hidden = false;
    field.value = "";
    field.focus();
    return new Promise((resolve) => {
        const finish = (given) => {
            form.onsubmit = null;
            $("password-cancel").onclick = null;
            form.hidden = true;
            resolve(given);
        };
        form.onsubmit = async (event) => {
            event.preventDefault();
            const value = field.value;
            field.value = "";
            await request({ type: "password", value });
            clearAlert();
            finish(true);
        };
        $("password-cancel").onclick = () => finish(false);
    });
}

// Sends a request about an entry, asking for a password as often as the worker needs one.
async function withPassword(message, work) {
    for (;;) {
        const reply = await request(message, work);
        if (reply.type !== "need-password") return reply;
        if (!(await askPassword(entries[reply.index], reply.wrong))) return { type: "cancelled" };
    }
}

// ---- Downloads and previews ---------------------------------------------------------------

function saveBlob(blob, name) {
    const url = URL.createObjectURL(blob);
    const a = document.createElement("a");
    a.href = url;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function fileNameOf(entry) {
    const path = entry.path || "entry";
    return path.slice(path.lastIndexOf("/") + 1);
}

async function downloadEntry(entry) {
    clearAlert();
    const reply = await withPassword({ type: "download", index: entry.index },
        `Extracting ${entry.name}…`);
    if (reply.type === "download") {
        states.set(entry.index, { ok: true });
        saveBlob(reply.blob, fileNameOf(entry));
        setNotes([`${entry.name} is sound and was saved.`]);
    } else if (reply.type === "failed") {
        markFailed(entry.index, reply.message);
        showAlert(`${entry.name} could not be extracted. ${reply.message}` +
            " Nothing was saved: a part of it would not be the whole file.");
    } else if (reply.type === "error") {
        showAlert(reply.message);
    }
}

async function downloadAll() {
    clearAlert();
    const reply = await withPassword({ type: "zip" }, "Packing every entry into a .zip…");
    if (reply.type === "zip") {
        saveBlob(reply.blob, reply.name);
        for (const f of reply.failed) markFailed(f.index, f.message);
        if (reply.failed.length) {
            showAlert(`${reply.failed.length} ${reply.failed.length === 1 ? "entry" : "entries"} ` +
                "could not be extracted and are not in the .zip: " +
                reply.failed.map((f) => `${f.name} (${f.message})`).join("; "));
        } else {
            setNotes([`${reply.name} holds every entry.`]);
        }
    } else if (reply.type === "error") {
        showAlert(reply.message);
    }
}

function closePreview() {
    const body = $("preview-body");
    for (const img of body.querySelectorAll("img")) URL.revokeObjectURL(img.src);
    body.replaceChildren();
    $("preview").hidden = true;
}

async function previewEntry(entry) {
    clearAlert();
    const kind = previewKind(entry);
    const reply = await withPassword({ type: "preview", index: entry.index, kind },
        `Opening ${entry.name}…`);
    if (reply.type === "failed") {
        markFailed(entry.index, reply.message);
        showAlert(`${entry.name} cannot be previewed. ${reply.message}`);
        return;
    }
    if (reply.type !== "preview") {
        if (reply.type === "error") showAlert(reply.message);
        return;
    }
    closePreview();
    $("preview-heading").textContent = entry.name;
    $("preview-note").textContent = reply.whole ? ""
        : `The first ${formatSize(reply.blob.size)} of ${formatSize(entry.size)}.`;
    if (kind === "image") {
        const img = document.createElement("img");
        img.alt = entry.name;
        img.src = URL.createObjectURL(new Blob([reply.blob], { type: IMAGE_TYPES[extensionOf(entry.name)] }));
        $("preview-body").append(img);
    } else {
        const bytes = new Uint8Array(await reply.blob.arrayBuffer());
        const pre = document.createElement("pre");
        pre.textContent = decodeText(bytes);
        $("preview-body").append(pre);
    }
    $("preview").hidden = false;
    $("preview-close").focus();
}

// Text in archives from Korean systems is often CP949 (EUC-KR with its extension); UTF-8 is
// tried first because it rarely decodes by accident.
function decodeText(bytes) {
    try {
        return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    } catch {
        return new TextDecoder("euc-kr").decode(bytes);
    }
}

// ---- Wiring -------------------------------------------------------------------------------

$("files").addEventListener("change", (event) => openFiles([...event.target.files]));
$("charset").addEventListener("change", () => openFiles(chosenFiles));
$("download-all").addEventListener("click", downloadAll);
$("cancel").addEventListener("click", cancelWork);
$("preview-close").addEventListener("click", closePreview);
$("filter").addEventListener("input", () => {
    shownRows = ROWS_AT_ONCE;
    applyView();
});
$("show-more").addEventListener("click", () => {
    shownRows += ROWS_AT_ONCE;
    renderRows();
});
for (const button of document.querySelectorAll("#entries th button")) {
    button.addEventListener("click", () => {
        const key = button.dataset.key;
        sortAscending = sortKey === key ? !sortAscending : true;
        sortKey = key;
        applyView();
    });
}
document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    if (busy !== null) cancelWork();
    else if (!$("preview").hidden) closePreview();
});

const drop = $("drop");
drop.addEventListener("dragover", (event) => {
    event.preventDefault();
    drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    openFiles([...event.dataTransfer.files]);
});
// Anywhere else a dropped file would make the browser leave the page for it.
window.addEventListener("dragover", (event) => event.preventDefault());
window.addEventListener("drop", (event) => event.preventDefault());

// Offline once loaded: the service worker keeps the page's own files.
if ("serviceWorker" in navigator) {
    navigator.serviceWorker.register("sw.js").catch(() => {});
}
