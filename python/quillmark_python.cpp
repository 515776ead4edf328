// quillmark._quillmark: the compiled half of the Python package, a thin layer over quillmark.h.
// The pure-Python half (quillmark/*.py) gives the zipfile-shaped API; this file only moves
// bytes, results and locks across the border.
//
// The rules that shape it:
// - Every call that decodes or reads volumes runs with the GIL released, so archives decode in
//   parallel threads. Locks of ours are only ever taken with the GIL released, and the GIL is
//   only taken inside a callback with no lock of ours held by that thread for it, so the two
//   never wait on each other in opposite orders.
// - Volumes served by Python file objects are read under the GIL, from whichever thread the
//   library calls on (its own threads included), one read at a time per volume: a file object
//   has one position, and seek-then-read is two calls that another thread could come between.
// - A Python exception raised in a callback (a volume's read, a write target) is kept and
//   raised again in place of the library's result, so the caller sees their own error.
// - One qm_archive serves one thread at a time: calls on it take turns on a mutex. Readers are
//   safe to call at once (the library takes turns), and closing the archive closes its readers
//   first, waiting for reads in progress.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <quillmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "quillmark_pages.h"

namespace py = pybind11;

namespace {

// Entries recorded as larger than this are read into memory that grows with what decodes,
// rather than into a buffer of the recorded size made up front: a hostile header should not
// decide how much memory one call asks for.
constexpr std::uint64_t PREALLOCATE_LIMIT = 1ull << 30;

// Bytes objects at least this large ask for huge pages before they are filled. Smaller ones
// gain little against their decoding, and may lie in memory the allocator has used before.
constexpr std::size_t HUGE_PAGES_FROM = 4u << 20;

// A Python exception caught on some thread, kept to be raised on the caller's. Filled and
// emptied under the GIL only.
class PendingError {
  public:
    void Keep(py::error_already_set& error) {
        if (!error_) error_ = std::make_unique<py::error_already_set>(std::move(error));
    }
    bool Has() const { return error_ != nullptr; }
    [[noreturn]] void Raise() {
        std::unique_ptr<py::error_already_set> error = std::move(error_);
        error->restore();
        throw py::error_already_set();
    }
    void Clear() { error_.reset(); }

  private:
    std::unique_ptr<py::error_already_set> error_;
};

// An entry name as Python text. Under charset "raw" a name is the bytes as stored, which need
// not be UTF-8; each byte that is not becomes \xNN, as the library writes the bytes a charset
// cannot convert, through the error handler the module registers.
constexpr const char* NAME_ERRORS = "quillmark.escape";

py::str NameText(const std::string& name) {
    PyObject* text =
        PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), NAME_ERRORS);
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// Builds the exception for a library result in quillmark._errors, where the classes live.
[[noreturn]] void RaiseResult(int result, const std::string& text, const std::string& name) {
    py::object exception = py::module_::import("quillmark._errors")
                               .attr("_from_result")(result, py::str(text), NameText(name));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

// ---- Volumes from file objects --------------------------------------------------------------

struct PythonVolume {
    py::object file;
    std::mutex turn;  // one seek-and-read at a time
};

// The qm_volume_io user: the file objects in volume order. Lives as long as the archive's
// state, after qm_close() (the library's close callback touches nothing of Python's).
struct PythonVolumes {
    std::vector<std::unique_ptr<PythonVolume>> volumes;
    PendingError pending;

    static int Open(void* user, unsigned index, void** volume) {
        auto* self = static_cast<PythonVolumes*>(user);
        if (index >= self->volumes.size()) return QM_IO_NO_VOLUME;
        *volume = self->volumes[index].get();
        return 0;
    }

    static int64_t Size(void* user, void* volume) {
        auto* self = static_cast<PythonVolumes*>(user);
        auto* v = static_cast<PythonVolume*>(volume);
        std::lock_guard<std::mutex> turn(v->turn);
        py::gil_scoped_acquire gil;
        try {
            return v->file.attr("seek")(0, 2).cast<int64_t>();
        } catch (py::error_already_set& error) {
            self->pending.Keep(error);
            return -1;
        }
    }

    static int64_t ReadAt(void* user, void* volume, void* buffer, size_t length, uint64_t offset) {
        auto* self = static_cast<PythonVolumes*>(user);
        auto* v = static_cast<PythonVolume*>(volume);
        std::lock_guard<std::mutex> turn(v->turn);
        py::gil_scoped_acquire gil;
        try {
            v->file.attr("seek")(offset);
            // readinto straight into the library's buffer where the object has it.
            if (py::hasattr(v->file, "readinto")) {
                py::memoryview view = py::memoryview::from_memory(buffer, length);
                py::object got = v->file.attr("readinto")(view);
                view.attr("release")();
                if (got.is_none()) return -1;  // a non-blocking object with nothing ready
                return got.cast<int64_t>();
            }
            py::bytes data = v->file.attr("read")(length);
            const std::string bytes = data;
            const size_t count = std::min(bytes.size(), length);
            std::memcpy(buffer, bytes.data(), count);
            return static_cast<int64_t>(count);
        } catch (py::error_already_set& error) {
            self->pending.Keep(error);
            return -1;
        }
    }
};

// A bytes object filled with the GIL released: made at the recorded size under the GIL, so
// the bytes are written once and never copied, and cut to what was filled after. An entry
// recorded as larger than PREALLOCATE_LIMIT is gathered in memory that grows instead.
class BytesOut {
  public:
    explicit BytesOut(uint64_t expected) : growable_(expected > PREALLOCATE_LIMIT) {
        const size_t size = growable_ ? 0 : static_cast<size_t>(expected);
        object_ = py::reinterpret_steal<py::object>(
            PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
        if (!object_) throw py::error_already_set();
        data_ = PyBytes_AS_STRING(object_.ptr());
        capacity_ = size;
        if (size >= HUGE_PAGES_FROM) HugePagesHint(data_, size);
    }

    // Room for `length` more bytes, or nullptr when they do not fit the recorded size.
    char* Room(size_t length) {
        if (capacity_ - filled_ >= length) return data_ + filled_;
        if (!growable_) return nullptr;
        grown_.resize(std::max(grown_.size() * 2, std::max<size_t>(filled_ + length, 1u << 20)));
        data_ = &grown_[0];
        capacity_ = grown_.size();
        return data_ + filled_;
    }
    size_t Left() const { return capacity_ - filled_; }
    void Filled(size_t length) { filled_ += length; }

    // The bytes; with the GIL.
    py::bytes Take() {
        if (growable_) return py::bytes(grown_.data(), filled_);
        if (filled_ != capacity_) {
            PyObject* object = object_.release().ptr();
            if (_PyBytes_Resize(&object, static_cast<Py_ssize_t>(filled_)) != 0) {
                throw py::error_already_set();
            }
            object_ = py::reinterpret_steal<py::object>(object);
        }
        return py::reinterpret_steal<py::bytes>(object_.release());
    }

  private:
    bool growable_;
    py::object object_;
    std::string grown_;
    char* data_ = nullptr;
    size_t capacity_ = 0;
    size_t filled_ = 0;
};

// ---- The archive ----------------------------------------------------------------------------

class Reader;

struct Options {
    py::object password;  // bytes or None
    py::object charset;   // str or None
    py::object threads;   // int or None
    py::object cacheSize;
};

// What the archive and its readers share; the last of them to go frees it.
struct ArchiveState {
    qm_archive* archive = nullptr;
    std::unique_ptr<PythonVolumes> volumes;  // for qm_open_io
    std::shared_mutex lifetime;              // shared by every call, exclusive to close
    std::mutex handle;                       // calls on `archive` take turns
    std::set<Reader*> readers;               // open readers, under `handle`
    std::mutex reportsLock;
    std::vector<std::string> reports;  // the reader's check reports, kept from standard output

    static void Report(void* user, const char* file, int line) {
        auto* self = static_cast<ArchiveState*>(user);
        std::lock_guard<std::mutex> lock(self->reportsLock);
        if (self->reports.size() < 1000) {
            self->reports.push_back("torvex assert at file:" + std::string(file) +
                                    " line:" + std::to_string(line));
        }
    }

    ~ArchiveState();
    void Close();
};

class Reader {
  public:
    Reader(std::shared_ptr<ArchiveState> state, qm_reader* reader, std::string name)
        : state_(std::move(state)), reader_(reader), name_(std::move(name)) {}
    ~Reader() {
        py::gil_scoped_release unlocked;
        Close();
    }

    // Reads up to `length` bytes at `offset`.
    py::bytes Pread(uint64_t offset, size_t length) {
        BytesOut out(length);
        int64_t got;
        std::string error;
        ClearPending();
        {
            py::gil_scoped_release unlocked;
            got = PreadLocked(out.Room(length), length, offset, &error);
        }
        Check(got, error);
        out.Filled(static_cast<size_t>(got));
        return out.Take();
    }

    // Reads into a writable buffer at `offset`; returns the count.
    int64_t PreadInto(py::buffer target, uint64_t offset) {
        py::buffer_info info = target.request(true);
        const size_t length = static_cast<size_t>(info.size * info.itemsize);
        int64_t got;
        std::string error;
        ClearPending();
        {
            py::gil_scoped_release unlocked;
            got = PreadLocked(info.ptr, length, offset, &error);
        }
        Check(got, error);
        return got;
    }

    // Everything from `offset` to the end; `expected` is what the recorded size leaves.
    py::bytes ReadAll(uint64_t offset, uint64_t expected) {
        BytesOut out(expected);
        std::string error;
        int64_t got = 0;
        bool longer = false;
        ClearPending();
        {
            py::gil_scoped_release unlocked;
            for (uint64_t at = offset;; at += static_cast<uint64_t>(got)) {
                char* room = out.Room(std::max<size_t>(out.Left(), 1));
                if (!room) {
                    // Filled to the recorded size: one byte more means the entry is longer.
                    char probe;
                    got = PreadLocked(&probe, 1, at, &error);
                    longer = got > 0;
                    break;
                }
                got = PreadLocked(room, std::max<size_t>(out.Left(), 1), at, &error);
                if (got <= 0) break;
                out.Filled(static_cast<size_t>(got));
            }
        }
        Check(got, error);
        if (longer) RaiseResult(QM_ERR_SIZE, qm_error_text(QM_ERR_SIZE), name_);
        return out.Take();
    }

    // Takes the locks in the archive's order (lifetime, handle, then the reader's own turn).
    void Close() {
        std::shared_lock<std::shared_mutex> lifetime(state_->lifetime);
        std::lock_guard<std::mutex> handle(state_->handle);
        std::unique_lock<std::shared_mutex> lock(turn_);
        if (!reader_) return;
        state_->readers.erase(this);
        qm_reader_close(reader_);
        reader_ = nullptr;
    }

    // The archive's close, which holds `handle` already.
    void CloseForArchive() {
        std::unique_lock<std::shared_mutex> lock(turn_);
        qm_reader_close(reader_);
        reader_ = nullptr;
    }

    bool Closed() {
        std::shared_lock<std::shared_mutex> lock(turn_);
        return reader_ == nullptr;
    }

    void SetName(std::string name) { name_ = std::move(name); }

  private:
    static constexpr int64_t CLOSED = INT64_MIN;

    void ClearPending() {
        if (state_->volumes) state_->volumes->pending.Clear();
    }

    int64_t PreadLocked(void* buffer, size_t length, uint64_t offset, std::string* error) {
        std::shared_lock<std::shared_mutex> lock(turn_);
        if (!reader_) return CLOSED;
        const int64_t got = qm_reader_pread(reader_, buffer, length, offset);
        if (got < 0) *error = qm_reader_error_text(reader_);
        return got;
    }

    void Check(int64_t got, const std::string& error) {
        if (got == CLOSED) throw py::value_error("I/O operation on closed file.");
        if (got >= 0) return;
        if (state_->volumes && state_->volumes->pending.Has()) state_->volumes->pending.Raise();
        RaiseResult(static_cast<int>(got), error, name_);
    }

    std::shared_ptr<ArchiveState> state_;
    std::shared_mutex turn_;  // shared by reads, exclusive to close
    qm_reader* reader_;
    std::string name_;
};

ArchiveState::~ArchiveState() {
    {
        py::gil_scoped_release unlocked;
        Close();
    }
    volumes.reset();  // holds Python objects: with the GIL
}

void ArchiveState::Close() {
    std::unique_lock<std::shared_mutex> lock(lifetime);
    if (!archive) return;
    std::lock_guard<std::mutex> turn(handle);
    for (Reader* reader : readers)
        reader->CloseForArchive();
    readers.clear();
    qm_close(archive);
    archive = nullptr;
}

// The state a call works on, its handle's turn taken, or ValueError once closed.
class Turn {
  public:
    explicit Turn(ArchiveState& state) : lifetime_(state.lifetime), handle_(state.handle) {
        if (!state.archive) closed_ = true;
    }
    bool Closed() const { return closed_; }

  private:
    std::shared_lock<std::shared_mutex> lifetime_;
    std::unique_lock<std::mutex> handle_;
    bool closed_ = false;
};

struct ExtractTarget {
    py::object write;  // called with a memoryview per piece; None to decode and check only
    PendingError pending;
};

int WriteToPython(void* user, const void* data, size_t length) {
    auto* target = static_cast<ExtractTarget*>(user);
    py::gil_scoped_acquire gil;
    try {
        py::memoryview view = py::memoryview::from_memory(data, length);
        target->write(view);
        view.attr("release")();
        return 0;
    } catch (py::error_already_set& error) {
        target->pending.Keep(error);
        return 1;
    }
}

// qm_extract's write callback for read(); more bytes than the entry records stop it.
struct Collected {
    BytesOut* out;
    bool overflow = false;
};

int Collect(void* user, const void* data, size_t length) {
    auto* collected = static_cast<Collected*>(user);
    char* room = collected->out->Room(length);
    if (!room) {
        collected->overflow = true;  // a size error the library would report at the end
        return 1;
    }
    std::memcpy(room, data, length);
    collected->out->Filled(length);
    return 0;
}

class Archive {
  public:
    Archive(py::object path, py::object files, Options options) : options_(std::move(options)) {
        state_ = std::make_shared<ArchiveState>();
        std::string password, charset;
        qm_options opts;
        qm_options_init(&opts);
        if (!options_.password.is_none()) {
            password = options_.password.cast<std::string>();
            opts.password = password.c_str();
        }
        if (!options_.charset.is_none()) {
            charset = options_.charset.cast<std::string>();
            opts.charset = charset.c_str();
        }
        if (!options_.threads.is_none()) opts.threads = options_.threads.cast<unsigned>();
        if (!options_.cacheSize.is_none()) opts.cache_bytes = options_.cacheSize.cast<uint64_t>();
        opts.check_report = &ArchiveState::Report;
        opts.check_user = state_.get();

        int result;
        std::string why;
        if (!files.is_none()) {
            state_->volumes = std::make_unique<PythonVolumes>();
            for (py::handle file : files) {
                auto volume = std::make_unique<PythonVolume>();
                volume->file = py::reinterpret_borrow<py::object>(file);
                state_->volumes->volumes.push_back(std::move(volume));
            }
            qm_volume_io io{};
            io.struct_size = sizeof io;
            io.open = &PythonVolumes::Open;
            io.size = &PythonVolumes::Size;
            io.read_at = &PythonVolumes::ReadAt;
            PythonVolumes* user = state_->volumes.get();
            {
                py::gil_scoped_release unlocked;
                result = qm_open_io(&state_->archive, &io, user, &opts);
                why = qm_open_error_text();
            }
            // The volume's own exception, whatever the library made of the failed read.
            if (user->pending.Has()) {
                if (result >= 0) Close();
                user->pending.Raise();
            }
        } else {
            const std::string name = path.cast<std::string>();
            py::gil_scoped_release unlocked;
            result = qm_open(&state_->archive, name.c_str(), &opts);
            why = qm_open_error_text();
        }
        if (!password.empty()) std::fill(password.begin(), password.end(), '\0');
        if (result < 0) RaiseResult(result, why.empty() ? qm_error_text(result) : why, "");
        openResult_ = result;
        openText_ = why;
    }

    int OpenResult() const { return openResult_; }
    const std::string& OpenText() const { return openText_; }

    py::dict Status() {
        qm_archive_info info{};
        std::string missing, charset;
        bool closed;
        {
            py::gil_scoped_release unlocked;
            Turn turn(*state_);
            closed = turn.Closed();
            if (!closed) {
                // Copied on the turn: the strings go with a close from another thread.
                qm_archive_status(state_->archive, &info);
                missing = info.missing_volume;
                charset = info.charset;
            }
        }
        if (closed) throw py::value_error("the archive is closed");
        py::dict out;
        out["volume_count"] = info.volume_count;
        out["complete"] = info.complete != 0;
        out["data_ended_early"] = info.data_ended_early != 0;
        out["missing_volume"] = py::str(missing);
        out["charset"] = py::str(charset);
        return out;
    }

    // One tuple per entry, in archive order; the pure-Python layer makes them ArchiveInfos.
    py::list Entries() {
        struct Copied {
            qm_entry entry;
            std::string name, rawName;  // copied on the turn: they go with a close
        };
        std::vector<Copied> entries;
        bool closed;
        {
            py::gil_scoped_release unlocked;
            Turn turn(*state_);
            closed = turn.Closed();
            if (!closed) {
                entries.resize(qm_entry_count(state_->archive));
                for (size_t i = 0; i < entries.size(); ++i) {
                    qm_entry& e = entries[i].entry;
                    qm_entry_info(state_->archive, i, &e);
                    entries[i].name = e.name;
                    entries[i].rawName.assign(e.raw_name, e.raw_name_length);
                }
            }
        }
        if (closed) throw py::value_error("the archive is closed");
        py::list out;
        for (const Copied& c : entries) {
            const qm_entry& e = c.entry;
            out.append(py::make_tuple(NameText(c.name), py::bytes(c.rawName), e.size,
                                      e.compressed_size, e.crc32, e.method, e.attributes,
                                      e.dos_time, e.is_directory != 0, e.is_encrypted != 0));
        }
        return out;
    }

    // The whole entry, decoded and checked; `expected` is its recorded size.
    py::bytes Read(size_t index, uint64_t expected) {
        BytesOut out(expected);
        Collected collected{&out};
        const Outcome outcome = OnEntry(
            index, [&] { return qm_extract(state_->archive, index, &Collect, &collected); });
        if (collected.overflow) {
            RaiseResult(QM_ERR_SIZE, qm_error_text(QM_ERR_SIZE), outcome.name);
        }
        Check(outcome);
        return out.Take();
    }

    // Decodes the entry into `write` (None: check only). Returns nothing; raises on failure.
    void Extract(size_t index, py::object write) {
        ExtractTarget target;
        target.write = std::move(write);
        const bool check = target.write.is_none();
        const Outcome outcome = OnEntry(index, [&] {
            return qm_extract(state_->archive, index, check ? nullptr : &WriteToPython, &target);
        });
        if (target.pending.Has()) target.pending.Raise();
        Check(outcome);
    }

    std::unique_ptr<Reader> Open(size_t index) {
        std::unique_ptr<Reader> out;
        const Outcome outcome = OnEntry(index, [&] {
            qm_reader* reader = nullptr;
            const int result = qm_reader_open(&reader, state_->archive, index);
            if (result >= 0) {
                // Registered on the same turn, so a close cannot come between.
                out = std::make_unique<Reader>(state_, reader, "");
                state_->readers.insert(out.get());
            }
            return result;
        });
        Check(outcome);
        out->SetName(outcome.name);
        return out;
    }

    void SetPassword(py::object password) {
        std::string bytes;
        if (!password.is_none()) bytes = password.cast<std::string>();
        int result;
        {
            py::gil_scoped_release unlocked;
            Turn turn(*state_);
            result = turn.Closed() ? CLOSED
                                   : qm_set_password(state_->archive,
                                                     password.is_none() ? nullptr : bytes.c_str());
        }
        std::fill(bytes.begin(), bytes.end(), '\0');
        Check(result, "", "");
    }

    void SetThreads(unsigned threads) {
        py::gil_scoped_release unlocked;
        Turn turn(*state_);
        if (!turn.Closed()) qm_set_threads(state_->archive, threads);
    }

    py::list Reports() {
        std::lock_guard<std::mutex> lock(state_->reportsLock);
        return py::cast(state_->reports);
    }

    void Close() {
        py::gil_scoped_release unlocked;
        state_->Close();
    }

    bool Closed() const { return state_->archive == nullptr; }

  private:
    static constexpr int CLOSED = INT32_MIN;

    void ClearPending() {
        if (state_->volumes) state_->volumes->pending.Clear();
    }

    struct Outcome {
        int result = CLOSED;
        std::string text, name;
    };

    // Runs `work` for the entry at `index` on the handle's turn, with the GIL released (so
    // `work` must not touch Python), and keeps what the library answered and the entry's name.
    template <typename Work>
    Outcome OnEntry(size_t index, Work work) {
        Outcome outcome;
        ClearPending();
        py::gil_scoped_release unlocked;
        Turn turn(*state_);
        if (turn.Closed()) return outcome;
        qm_entry entry;
        outcome.result = qm_entry_info(state_->archive, index, &entry);
        if (outcome.result == QM_OK) {
            outcome.name = entry.name;
            outcome.result = work();
        }
        if (outcome.result < 0) outcome.text = qm_last_error_text(state_->archive);
        return outcome;
    }

    void Check(const Outcome& outcome) { Check(outcome.result, outcome.text, outcome.name); }

    void Check(int result, const std::string& text, const std::string& name) {
        if (result == CLOSED) throw py::value_error("the archive is closed");
        if (result >= 0) return;
        // A volume's file object failed: its own exception says more than QM_ERR_READ.
        if (state_->volumes && state_->volumes->pending.Has()) state_->volumes->pending.Raise();
        RaiseResult(result, text.empty() ? qm_error_text(result) : text, name);
    }

    Options options_;
    std::shared_ptr<ArchiveState> state_;
    int openResult_ = QM_OK;
    std::string openText_;
};

py::tuple CleanPath(const std::string& name, unsigned rules) {
    unsigned changes = 0;
    const int64_t needed = qm_clean_path(name.c_str(), rules, nullptr, 0, &changes);
    if (needed < 0) RaiseResult(static_cast<int>(needed), qm_error_text(int(needed)), name);
    std::string out(static_cast<size_t>(needed) + 1, '\0');
    qm_clean_path(name.c_str(), rules, &out[0], out.size(), &changes);
    out.resize(static_cast<size_t>(needed));
    return py::make_tuple(py::str(out), changes);
}

}  // namespace

PYBIND11_MODULE(_quillmark, m) {
    m.doc() = "The compiled half of quillmark: a thin layer over libquillmark's C API.";
    py::module_::import("codecs").attr("register_error")(
        NAME_ERRORS, py::cpp_function([](py::object error) {
            const std::string bytes = py::bytes(error.attr("object"));
            const auto start = error.attr("start").cast<std::size_t>();
            const auto end = error.attr("end").cast<std::size_t>();
            std::string escaped;
            static const char HEX[] = "0123456789ABCDEF";
            for (std::size_t i = start; i < end && i < bytes.size(); ++i) {
                const auto byte = static_cast<unsigned char>(bytes[i]);
                escaped += "\\x";
                escaped += HEX[byte >> 4];
                escaped += HEX[byte & 15];
            }
            return py::make_tuple(py::str(escaped), end);
        }));
    m.def(
        "version", [] { return std::string(qm_version()); },
        "The run-time library's version, MAJOR.MINOR.PATCH.");
    m.def(
        "error_text", [](int result) { return std::string(qm_error_text(result)); },
        "The library's fixed English text for a result value.");
    m.def("clean_path", &CleanPath, py::arg("name"), py::arg("rules"),
          "An entry name made into a relative path that stays inside its folder, as quill "
          "extracts, and the QM_PATH_ bits of what changed; '' when nothing usable is left.");

#define QM_CONSTANT(name) m.attr(#name) = name
    QM_CONSTANT(QM_OK);
    QM_CONSTANT(QM_WARN_PARTIAL);
    QM_CONSTANT(QM_ERR_ARGUMENT);
    QM_CONSTANT(QM_ERR_MEMORY);
    QM_CONSTANT(QM_ERR_OPEN);
    QM_CONSTANT(QM_ERR_NOT_ALZ);
    QM_CONSTANT(QM_ERR_DAMAGED);
    QM_CONSTANT(QM_ERR_READ);
    QM_CONSTANT(QM_ERR_DATA);
    QM_CONSTANT(QM_ERR_CRC);
    QM_CONSTANT(QM_ERR_SIZE);
    QM_CONSTANT(QM_ERR_METHOD);
    QM_CONSTANT(QM_ERR_NO_PASSWORD);
    QM_CONSTANT(QM_ERR_WRONG_PASSWORD);
    QM_CONSTANT(QM_ERR_ABORTED);
    QM_CONSTANT(QM_ERR_CHARSET);
    QM_CONSTANT(QM_ERR_INTERNAL);
    QM_CONSTANT(QM_PATH_POSIX);
    QM_CONSTANT(QM_PATH_WINDOWS);
    QM_CONSTANT(QM_PATH_JUNK_FOLDERS);
    QM_CONSTANT(QM_PATH_STRIPPED_ROOT);
    QM_CONSTANT(QM_PATH_STRIPPED_DRIVE);
    QM_CONSTANT(QM_PATH_STRIPPED_PARENT);
    QM_CONSTANT(QM_PATH_RENAMED_DEVICE);
    QM_CONSTANT(QM_PATH_RENAMED_CHARACTER);
    QM_CONSTANT(QM_PATH_RENAMED_TRAILING);
    QM_CONSTANT(QM_PATH_DIRECTORY);
#undef QM_CONSTANT

    py::class_<Reader>(m, "Reader", "Random access into one entry (qm_reader).")
        .def("pread", &Reader::Pread, py::arg("offset"), py::arg("length"))
        .def("preadinto", &Reader::PreadInto, py::arg("buffer"), py::arg("offset"))
        .def("read_all", &Reader::ReadAll, py::arg("offset"), py::arg("expected"))
        .def("close",
             [](Reader& r) {
                 py::gil_scoped_release unlocked;
                 r.Close();
             })
        .def_property_readonly("closed", &Reader::Closed);

    py::class_<Archive>(m, "Archive", "One opened archive (qm_archive).")
        .def(py::init([](py::object path, py::object files, py::object password, py::object charset,
                         py::object threads, py::object cache_size) {
                 return std::make_unique<Archive>(
                     std::move(path), std::move(files),
                     Options{std::move(password), std::move(charset), std::move(threads),
                             std::move(cache_size)});
             }),
             py::arg("path") = py::none(), py::arg("files") = py::none(),
             py::arg("password") = py::none(), py::arg("charset") = py::none(),
             py::arg("threads") = py::none(), py::arg("cache_size") = py::none())
        .def_property_readonly("open_result", &Archive::OpenResult)
        .def_property_readonly("open_text", &Archive::OpenText)
        .def("status", &Archive::Status)
        .def("entries", &Archive::Entries)
        .def("read", &Archive::Read, py::arg("index"), py::arg("expected"))
        .def("extract", &Archive::Extract, py::arg("index"), py::arg("write"))
        .def("open", &Archive::Open, py::arg("index"))
        .def("set_password", &Archive::SetPassword, py::arg("password"))
        .def("set_threads", &Archive::SetThreads, py::arg("threads"))
        .def("reports", &Archive::Reports)
        .def("close", &Archive::Close)
        .def_property_readonly("closed", &Archive::Closed);
}
