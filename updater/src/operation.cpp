/*
 * Carries out a package plan below the root directory: it stops services, deletes a package's
 * files, unpacks its ZIP archive and keeps the installed metadata file in step. apply_operations
 * first collects the files that the plan's new packages claim, then runs the operations in order
 * and stops at the first failure without undoing earlier ones. An update reads its archive whole
 * and compares the free space before apply_remove and apply_install touch anything. Archive
 * entries are checked against the root before they are written, and deletions start from a
 * descriptor of the root.
 */
#include "operation.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "logging.hpp"

namespace updater::operation {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "updater::operation";
constexpr size_t kChunk = 8192;
// A symbolic link's target is its entry's content; longer ones are not links.
constexpr zip_uint64_t kMaxLinkTarget = 4096;

// The same file name is used in both directories: apply_install copies the metadata from the
// available one to the installed one, and apply_remove deletes the installed copy.
std::string installed_path(const config::Config& c, const PackageMetadata& p) {
    return config::installed_dir(c) + "/" + p.file_name();
}
std::string available_path(const config::Config& c, const PackageMetadata& p) {
    return config::available_dir(c) + "/" + p.file_name();
}

// The package named "updater" is neither stopped nor started here, even when it has a service.
bool controls_service(const PackageMetadata& p) { return p.service && p.name != "updater"; }

// Whether a ".." component of `target` follows a component other than "." and "..".
bool dotdot_after_name(std::string_view target) {
    // "../../lib/a" gives false, since the dots only lead; "x/../a" gives true.
    bool named = false;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        const std::string_view part = target.substr(start, end - start);
        if (part == "..") {
            if (named) return true;
        } else if (!part.empty() && part != ".") {
            named = true;
        }
        start = end + 1;
    }
    return false;
}

// Looks at whole components: "a/../b" has one, "a..b" does not.
bool has_dotdot(std::string_view name) {
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

std::string zip_code_text(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    // Copied into the string before zip_error_fini frees what the error holds.
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

void io_error(int err) { ULOG_ERROR(kTarget) << "Unexpected IO error: " << utils::os_error(err); }
void io_error(const std::error_code& ec) { io_error(ec.value()); }
void zip_failure(std::string_view text) { ULOG_ERROR(kTarget) << "Unexpected ZIP error: " << text; }

struct ArchiveCloser {
    // Closes the archive without writing anything back.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The archive, or nothing after logging why it cannot be read.
Archive open_archive(const std::string& path) {
    // Opened once by hand first, so that a missing or unreadable file is logged with the system's
    // own error rather than a ZIP code.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        io_error(errno);
        return nullptr;
    }
    ::close(fd);
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!z) {
        if (code == ZIP_ER_OPEN || code == ZIP_ER_READ) {
            // These two codes stand for failed system calls, so errno has the cause; EIO stands in
            // when it is 0.
            io_error(errno ? errno : EIO);
        } else {
            zip_failure(zip_code_text(code));
        }
        return nullptr;
    }
    return Archive(z);
}

// The entry's header and an open reader of its content; only stored and deflated entries
// without encryption are read.
struct EntryHeader {
    // `st.name` points into memory of the archive, so a header must not be used after its archive
    // is closed.
    zip_stat_t st;
    Entry file;
};
std::optional<EntryHeader> read_header(zip_t* z, zip_uint64_t index) {
    EntryHeader h{};
    zip_stat_init(&h.st);
    if (zip_stat_index(z, index, 0, &h.st) != 0) {
        zip_failure(zip_strerror(z));
        return std::nullopt;
    }
    // A field of zip_stat_t means something only when its bit in `valid` is set, so each one is
    // tested together with its bit.
    if ((h.st.valid & ZIP_STAT_ENCRYPTION_METHOD) && h.st.encryption_method != ZIP_EM_NONE) {
        zip_failure(zip_code_text(ZIP_ER_NOPASSWD));
        return std::nullopt;
    }
    if ((h.st.valid & ZIP_STAT_COMP_METHOD) && h.st.comp_method != ZIP_CM_STORE &&
        h.st.comp_method != ZIP_CM_DEFLATE) {
        zip_failure(zip_code_text(ZIP_ER_COMPNOTSUPP));
        return std::nullopt;
    }
    h.file.reset(zip_fopen_index(z, index, 0));
    if (!h.file) {
        zip_failure(zip_strerror(z));
        return std::nullopt;
    }
    return h;
}

// Reads the rest of the entry into `sink` (nullptr: discard) in chunks; the CRC is checked
// by the reader once the end is reached.
template <typename Sink>
bool drain(zip_file_t* f, Sink&& sink) {
    // Returns true only at the entry's end. A sink that returns false stops the reading, and the
    // caller cannot tell this from a read error; only the read error is logged here.
    char buf[kChunk];
    for (;;) {
        const zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            ULOG_ERROR(kTarget) << "Unexpected IO error: " << zip_file_strerror(f);
            return false;
        }
        if (n == 0) return true;
        if (!sink(buf, static_cast<size_t>(n))) return false;
    }
}

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        // write may take fewer bytes than asked, so the pointer and the size move on by what was
        // written.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            io_error(errno);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool is_symlink_entry(unsigned opsys, unsigned attributes) {
    // Entries made on Unix carry the file mode in the upper 16 bits: 0xA1FF0000 gives 0120777,
    // whose type bits are those of a symbolic link. For other systems these bits are not read as a
    // mode.
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Whether `p` (already resolved) is `root` or below it.
bool within(const fs::path& root, const fs::path& p) {
    // Compares whole components, so "/data/ab" is not within "/data/a" although the text starts
    // alike. The root itself counts as within.
    auto r = root.begin(), i = p.begin();
    for (; r != root.end(); ++r, ++i) {
        if (r->empty() && std::next(r) == root.end()) break;  // trailing separator
        if (i == p.end() || *r != *i) return false;
    }
    return true;
}

// Whether `p`, with the links that exist on disk followed, stays below `root`.
bool resolves_within(const fs::path& root, const fs::path& p) {
    std::error_code ec;
    // weakly_canonical follows the links in the part that exists and appends the rest without
    // looking at the disk. An error counts as outside.
    const fs::path resolved = fs::weakly_canonical(p, ec);
    return !ec && within(root, resolved);
}

// Removes a symbolic link or file standing at `path` so that a new entry replaces it
// instead of writing through it.
void clear_link(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, not at what it leads to. Only a link is removed; a regular
    // file stays and is truncated by extract_file.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
}

// Free bytes for an unprivileged user on the file system that holds `path` (or would
// hold it: its nearest existing ancestor); 0 when unknown.
uint64_t free_space(const std::string& path) {
    struct statvfs st {};
    fs::path at(path);
    // For "/data/new/dir", where only "/data" exists, two steps up reach "/data". Any error but a
    // missing path gives 0, so the caller sees no room.
    while (::statvfs(at.c_str(), &st) != 0) {
        if (errno != ENOENT || !at.has_relative_path()) return 0;
        at = at.parent_path();
    }
    return static_cast<uint64_t>(st.f_bsize) * static_cast<uint64_t>(st.f_bavail);
}

// Opens the directory `rel` beneath the directory `dir` (links followed only while they
// stay beneath it); the descriptor, or -errno (EXDEV or ELOOP: it would leave it).
int open_beneath(int dir, const std::string& rel) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // The kernel checks this during the walk itself, so a link swapped in at the same moment
    // cannot lead the path out. A path that would leave `dir` fails with EXDEV.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // Only a kernel without the call leads to the fallback; other errors are real answers about
    // the path.
    if (errno != ENOSYS) return -errno;
    // Without openat2: component by component, following no link at all.
    int at = ::dup(dir);
    // `at` starts as a duplicate, so closing it at each step leaves the caller's `dir` open.
    for (size_t start = 0; at >= 0 && start < rel.size();) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        const std::string part = rel.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        const int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved before close, which may change errno.
        const int err = errno;
        ::close(at);
        // With O_DIRECTORY and O_NOFOLLOW a link fails with ENOTDIR, just as a plain file does;
        // both become ELOOP, which apply_remove logs as leading outside the root.
        if (next < 0) return err == ENOTDIR ? -ELOOP : -err;
        at = next;
    }
    return at < 0 ? -errno : at;
}

// Deletes `entry` (a path below the root whose descriptor is `root`, ".." excluded):
// 0, or the error number (EXDEV or ELOOP: its directories lead outside the root).
int remove_beneath(int root, std::string_view entry) {
    while (entry.starts_with('/')) entry.remove_prefix(1);
    // "usr/bin/foo" splits into the directory "usr/bin" and the name "foo"; a bare "foo" is looked
    // up in the root itself.
    const size_t slash = entry.rfind('/');
    const std::string dir =
        slash == std::string_view::npos ? "." : std::string(entry.substr(0, slash));
    const std::string name(slash == std::string_view::npos ? entry : entry.substr(slash + 1));
    const int fd = open_beneath(root, dir.empty() ? "." : dir);
    if (fd < 0) return -fd;
    // The last component is not followed, so a link is deleted and its target stays. Without
    // AT_REMOVEDIR a directory is not deleted.
    const int rc = ::unlinkat(fd, name.c_str(), 0);
    const int err = errno;
    ::close(fd);
    return rc == 0 ? 0 : err;
}

// Skipped gives up one entry and lets the archive go on; Failed ends the whole extraction.
enum class Outcome { Written, Skipped, Failed };

Outcome extract_file(zip_file_t* f, const std::string& path) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    // A link left here would make the open below fail, because O_NOFOLLOW refuses to write through
    // it.
    clear_link(path);
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        io_error(errno);
        return Outcome::Failed;
    }
    const bool ok = drain(f, [fd](const char* d, size_t n) { return write_all(fd, d, n); });
    // Some file systems report a failed write only on close, so this too decides whether the file
    // was written. If drain has failed, its error is already logged.
    if (::close(fd) != 0 && ok) {
        io_error(errno);
        return Outcome::Failed;
    }
    return ok ? Outcome::Written : Outcome::Failed;
}

Outcome extract_link(zip_file_t* f, const zip_stat_t& st, const fs::path& root,
                     const std::string& name, const std::string& path) {
    // The claimed size must lie between 1 and 4096 before anything is read.
    if (!(st.valid & ZIP_STAT_SIZE) || st.size == 0 || st.size > kMaxLinkTarget) {
        ULOG_ERROR(kTarget) << "Skipping symbolic link " << name << ": bad target";
        return Outcome::Skipped;
    }
    std::string target;
    if (!drain(f, [&target](const char* d, size_t n) {
            // Stops as soon as the limit is passed, so a header that understates the size cannot
            // make the string grow on.
            target.append(d, n);
            return target.size() <= kMaxLinkTarget;
        }))
        return Outcome::Failed;
    // The bytes read are the target, whatever the header claims.
    if (target.empty() || target.size() != st.size) {
        ULOG_ERROR(kTarget) << "Skipping symbolic link " << name << ": bad target";
        return Outcome::Skipped;
    }
    const fs::path parent = fs::path(path).parent_path();
    // A ".." after a name could leave the root once a later entry makes that name a link
    // (x -> y/.. and then y -> .), so ".." may only lead the target.
    if (dotdot_after_name(target)) {
        ULOG_ERROR(kTarget) << "Skipping symbolic link " << name << " -> " << target
                            << ": a \"..\" after a name could lead outside the root";
        return Outcome::Skipped;
    }
    // An absolute target is refused, as is one with a NUL byte, at which symlink would cut it off.
    // The rest is tested as text and then with the links on disk: below "/r", a link "a/b" to
    // "../../etc" comes out as "/etc" and is skipped.
    if (target.front() == '/' || target.find('\0') != std::string::npos ||
        !within(root, (parent / target).lexically_normal()) ||
        !resolves_within(root, parent / target)) {
        ULOG_ERROR(kTarget) << "Skipping symbolic link " << name << " -> " << target
                            << ": it points outside the root";
        return Outcome::Skipped;
    }
    std::error_code ec;
    fs::create_directories(parent, ec);
    // symlink does not replace an existing name, so the old file or link goes first. A directory
    // passes this step, but symlink then fails on it.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR) {
        io_error(errno);
        return Outcome::Failed;
    }
    if (::symlink(target.c_str(), path.c_str()) != 0) {
        io_error(errno);
        return Outcome::Failed;
    }
    return Outcome::Written;
}

bool extract_archive(zip_t* z, const std::string& root_path) {
    std::error_code ec;
    fs::create_directories(root_path, ec);
    // Resolved once up front, because resolves_within compares resolved paths and a link in the
    // root's own path would make every entry look outside.
    const fs::path root = fs::weakly_canonical(root_path, ec);
    const zip_int64_t count = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        auto header = read_header(z, static_cast<zip_uint64_t>(i));
        // One unreadable entry ends the extraction; what was written before it stays on disk.
        if (!header) return false;
        const std::string name = header->st.name ? header->st.name : "";
        ULOG_DEBUG(kTarget) << "Extracting " << name;
        // check_archive uses the same test on the name, so the size it adds up leaves these
        // entries out as well.
        if (name.starts_with("META-INF")) continue;
        if (has_dotdot(name)) {
            ULOG_WARN(kTarget) << "Skipping " << name << ": it has a \"..\" component";
            continue;
        }
        const std::string path = root_path + "/" + name;
        ULOG_DEBUG(kTarget) << "Will extract to " << path;
        // A trailing slash is what marks a directory entry in a ZIP archive.
        const bool directory = name.ends_with("/");
        // Existing links below the root must not lead the entry out of it.
        if (!resolves_within(root, directory ? fs::path(path) : fs::path(path).parent_path())) {
            ULOG_ERROR(kTarget) << "Skipping " << name << ": its path leads outside the root";
            continue;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &opsys,
                                             &attributes) != 0) {
            // Zero attributes make entry_mode return -1, so the entry keeps the mode it was
            // created with.
            opsys = ZIP_OPSYS_UNIX;
            attributes = 0;
        }
        Outcome outcome;
        if (directory) {
            fs::create_directories(path, ec);
            outcome = Outcome::Written;
        } else if (is_symlink_entry(opsys, attributes)) {
            outcome = extract_link(header->file.get(), header->st, root, name, path);
            if (outcome == Outcome::Written) continue;  // a link has no mode of its own
        } else {
            outcome = extract_file(header->file.get(), path);
        }
        if (outcome == Outcome::Failed) return false;
        if (outcome == Outcome::Skipped) continue;
        // A mode of -1 means that the archive says nothing usable about permissions.
        const long mode = entry_mode(opsys, attributes);
        if (mode < 0) continue;
        const auto perms = static_cast<mode_t>(mode) & 0777;  // no set-id or sticky bits
        if (::chmod(path.c_str(), perms) != 0) {
            char octal[24];
            std::snprintf(octal, sizeof octal, "%lo", static_cast<unsigned long>(mode));
            ULOG_ERROR(kTarget) << "Failed to chmod " << path << " to " << octal;
        }
    }
    return true;
}

}  // namespace

std::string archive_path(const std::string& temp_dir, const PackageMetadata& p) {
    return temp_dir + "/" + p.stem() + ".zip";
}

// Gives the mode stored in the attributes, or -1 when there is none to apply. Unix 0x81ED0000
// gives 0100755. For DOS, bit 0x10 marks a directory and 0x01 read-only, so 0x20 alone gives
// 0100664, of which extract_archive applies 0664.
long entry_mode(unsigned opsys, unsigned attributes) {
    if (attributes == 0) return -1;
    if (opsys == ZIP_OPSYS_UNIX) return static_cast<long>(attributes >> 16);
    if (opsys == ZIP_OPSYS_DOS) {
        const bool dir = attributes & 0x10;
        if (attributes & 0x01) return dir ? 0555 : 0444;
        return dir ? 040775 : 0100664;
    }
    return -1;
}

// True only when the program ran and exited with 0. The callers in this file ignore the result, so
// a service that fails to stop or start does not fail the operation.
bool run_command(const std::string& command, const std::string& argument) {
    ULOG_DEBUG(kTarget) << "Running `" << command << " " << argument << "`";
    const auto status = utils::spawn_and_wait({command, argument});
    const bool ok = status && *status == 0;
    if (!ok) ULOG_ERROR(kTarget) << "Failed to run `" << command << " " << argument << "`";
    return ok;
}

// A package file that cannot be deleted is logged and passed over; the result depends only on
// deleting the installed metadata file.
bool apply_remove(const config::Config& config, const PackageMetadata& package,
                  const std::set<std::string>& keep) {
    if (controls_service(package)) run_command("stop", *package.service);
    const int root = ::open(config.root_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const auto& entry : package.files) {
        if (has_dotdot(entry)) {
            ULOG_WARN(kTarget) << "Not removing " << entry << ": it has a \"..\" component";
            continue;
        }
        // A file that passes from one package to another in the same plan may already have been
        // written by its new owner, and deleting it here would damage that package.
        if (keep.contains(entry)) {
            ULOG_DEBUG(kTarget) << "Not removing " << entry << ": the update installs it anew";
            continue;
        }
        const std::string path = config.root_path + "/" + entry;
        const int err = root < 0 ? errno : remove_beneath(root, entry);
        if (err == EXDEV || err == ELOOP) {
            ULOG_ERROR(kTarget) << "Not removing " << path << ": it leads outside the root";
        } else if (err != 0) {
            ULOG_ERROR(kTarget) << "Failed to remove package file " << path << " : "
                                << utils::os_error(err);
        }
    }
    if (root >= 0) ::close(root);
    // Comes last, so a removal that is interrupted leaves the package recorded as installed.
    if (::unlink(installed_path(config, package).c_str()) != 0) {
        io_error(errno);
        return false;
    }
    return true;
}

bool apply_install(const config::Config& config, const PackageMetadata& package,
                   const std::string& temp_dir) {
    if (controls_service(package)) run_command("stop", *package.service);
    const std::string archive = archive_path(temp_dir, package);
    Archive z = open_archive(archive);
    if (!z) return false;
    ULOG_DEBUG(kTarget) << "Extracting content from " << archive;
    if (!extract_archive(z.get(), config.root_path)) return false;
    std::error_code ec;
    // The metadata is copied only after the whole archive was extracted, so a failed extraction
    // does not record the package as installed. A failure before the end also leaves its service
    // stopped.
    fs::copy_file(available_path(config, package), installed_path(config, package),
                  fs::copy_options::overwrite_existing, ec);
    if (ec) {
        io_error(ec);
        return false;
    }
    if (controls_service(package)) run_command("start", *package.service);
    return true;
}

// Reads every entry to its end, which makes the library check each CRC, and returns the number of
// bytes that extraction would write. The sum counts bytes really read, not the sizes that the
// headers claim.
std::optional<uint64_t> check_archive(const std::string& path) {
    Archive z = open_archive(path);
    if (!z) return std::nullopt;
    uint64_t size = 0;
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        auto header = read_header(z.get(), static_cast<zip_uint64_t>(i));
        if (!header) return std::nullopt;
        const bool extracted =
            !header->st.name || !std::string_view(header->st.name).starts_with("META-INF");
        // Entries under META-INF are read and checked like the others but do not add to the size.
        if (!drain(header->file.get(), [&](const char*, size_t n) {
                if (extracted) size += n;
                return true;
            }))
            return std::nullopt;
    }
    return size;
}

// Takes the files of added packages and of the new side of updates; removals claim nothing.
std::set<std::string> claimed_files(const std::vector<package_set::Operation>& plan) {
    std::set<std::string> out;
    for (const auto& op : plan) {
        const PackageMetadata* p = nullptr;
        if (const auto* a = std::get_if<package_set::Add>(&op)) p = &a->package;
        if (const auto* u = std::get_if<package_set::Update>(&op)) p = &u->to;
        if (p) out.insert(p->files.begin(), p->files.end());
    }
    return out;
}

PlanOutcome apply_operations(const config::Config& config,
                             const std::vector<package_set::Operation>& plan,
                             const std::string& temp_dir) {
    const std::set<std::string> keep = claimed_files(plan);
    PlanOutcome outcome;
    for (const auto& op : plan) {
        // Counted before the attempt, so the operation that fails is included: if the second of
        // three fails, two are counted and `applied` is not set. An empty plan counts as applied.
        ++outcome.reached;
        if (!apply_operation(config, op, temp_dir, keep)) return outcome;
    }
    outcome.applied = true;
    return outcome;
}

bool apply_operation(const config::Config& config, const package_set::Operation& op,
                     const std::string& temp_dir, const std::set<std::string>& keep) {
    if (const auto* u = std::get_if<package_set::Update>(&op)) {
        ULOG_DEBUG(kTarget) << "Updating " << u->from.name << " " << u->from.version.to_string()
                            << " -> " << u->to.version.to_string();
        // The old version stays installed and running unless the new archive reads whole
        // and fits into the free space under the root.
        const auto size = check_archive(archive_path(temp_dir, u->to));
        if (!size) return false;
        // Measured while the old version is still in place, so the space its files would give back
        // is not counted. Exactly enough space passes.
        const uint64_t free = free_space(config.root_path);
        if (free < *size) {
            ULOG_ERROR(kTarget) << "Insufficient space under " << config.root_path << " to install "
                                << u->to.stem() << ": need " << *size << " but only have " << free;
            return false;
        }
        // If the old metadata file cannot be deleted, the new version is not installed.
        return apply_remove(config, u->from, keep) && apply_install(config, u->to, temp_dir);
    }
    if (const auto* a = std::get_if<package_set::Add>(&op))
        return apply_install(config, a->package, temp_dir);
    // With the other two kinds handled above, the operation must be a Remove; std::get would throw
    // for anything else.
    return apply_remove(config, std::get<package_set::Remove>(op).package, keep);
}

}  // namespace updater::operation
