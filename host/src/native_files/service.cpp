/*
 * Carries out the file commands. The pickers show a dialog, normalise what the user chose and
 * record it as a grant. The direct operations normalise the incoming path and check it against the
 * grants before touching the disk. make_request turns loose JSON options into a DialogRequest.
 * Reading, writing, listing, creating and removing use POSIX calls and refuse or avoid links where
 * following one could lead outside a grant. Failures are thrown as FileError.
 */
#include "native_files/service.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "bridge/text.h"
#include "native_files/atomic_write.h"
#include "native_files/errors.h"
#include "native_files/fd.h"
#include "native_files/paths.h"

namespace zarv::native_files {
namespace {

using Json = nlohmann::json;

Json pick_result(const std::string& path) { return Json{{"path", path}, {"name", std::string(last_name(path))}}; }

// A missing key or a non-string value answers "".
std::string string_field(const Json& options, const char* key) {
  const auto found = options.find(key);
  return found != options.end() && found->is_string() ? found->get<std::string>() : std::string();
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot, as in ".bashrc", marks a hidden name, not an extension, so it gives none;
  // "a.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// A path a dialog answered, in normal form. The toolkit names files as bytes; a name that is
// not UTF-8 is refused rather than changed into another name.
std::string normalise_pick(const std::string& path) {
  if (!bridge::valid_utf8(path)) fail_bad_name();
  return normalise(path);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string home_folder() {
  const char* home = g_get_home_dir();
  return home ? home : "";
}

// Removes the folder `name` in `parent` with everything in it. Links are removed themselves,
// never followed, and a folder is opened only when it is not a link.
void remove_tree(int parent, const std::string& name) {
  // O_NOFOLLOW makes opening a link fail instead of entering the folder it points to.
  Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) fail_errno(errno);
  std::vector<std::string> names;
  {
    // fdopendir takes over the descriptor it is given, and closedir closes it. A duplicate is
    // therefore listed, and fd stays open for the unlinks below.
    const int listing = ::dup(fd.get());
    if (listing < 0) fail_errno(errno);
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
      const int error = errno;
      ::close(listing);
      fail_errno(error);
    }
    // All names are read before any removal, so the stream is never read while the folder changes.
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view n = entry->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(dir);
  }
  for (const auto& n : names) {
    // Without AT_REMOVEDIR, unlinkat removes files and links and fails with EISDIR for a folder,
    // which is then emptied recursively. ENOENT means the entry is already gone and is ignored.
    if (::unlinkat(fd.get(), n.c_str(), 0) == 0) continue;
    if (errno == EISDIR) {
      remove_tree(fd.get(), n);
    } else if (errno != ENOENT) {
      fail_errno(errno);
    }
  }
  // The emptied folder itself is removed last, by its name in the parent.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) fail_errno(errno);
}

// Large files get memory in huge pages where the system offers them: a gigabyte in small
// pages costs a quarter of a million page faults before a byte is read.
std::shared_ptr<std::uint8_t> allocate_buffer(std::size_t size) {
  // Below 8 MiB a plain array is used, and a zero size allocates one byte.
  constexpr std::size_t kLarge = std::size_t{8} << 20;
  if (size < kLarge) return std::shared_ptr<std::uint8_t>(new std::uint8_t[size ? size : 1], std::default_delete<std::uint8_t[]>());
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) fail_errno(errno);
  ::madvise(p, size, MADV_HUGEPAGE);
  // The deleter captures the size because munmap needs the length that was mapped.
  return std::shared_ptr<std::uint8_t>(static_cast<std::uint8_t*>(p), [size](std::uint8_t* q) { ::munmap(q, size); });
}

}  // namespace

std::string user_folder(UserFolder which) {
  const char* dir =
      g_get_user_special_dir(which == UserFolder::Documents ? G_USER_DIRECTORY_DOCUMENTS : G_USER_DIRECTORY_DOWNLOAD);
  // An unset or empty answer from GLib falls through to the home folder.
  if (dir && dir[0]) return dir;
  // Without the desktop's settings file, the customary folder in the home folder.
  const std::string home = home_folder();
  if (home.empty()) return "";
  const std::string fallback = join_path(home, which == UserFolder::Documents ? "Documents" : "Downloads");
  // The fallback counts only if it exists as a folder; otherwise "" means none was found.
  return is_directory(fallback) ? fallback : "";
}

std::vector<DialogFilter> clean_filters(const Json& filters) {
  std::vector<DialogFilter> out;
  if (!filters.is_array()) return out;
  for (const auto& f : filters) {
    if (!f.is_object()) continue;
    DialogFilter filter;
    filter.name = string_field(f, "name");
    const auto exts = f.find("extensions");
    if (exts == f.end() || !exts->is_array()) continue;
    for (const auto& e : *exts) {
      if (!e.is_string()) continue;
      std::string_view ext = e.get_ref<const std::string&>();
      while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
      if (ext.empty() || ext.size() > 16) continue;
      bool ok = true;
      for (const char c : ext) ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
      if (ok) filter.extensions.emplace_back(ext);
    }
    // A filter left without extensions is dropped, so every kept filter has at least one.
    if (!filter.extensions.empty()) out.push_back(std::move(filter));
  }
  return out;
}

// A name whose extension matches any filter's, ignoring ASCII case, is kept. Otherwise the first
// filter's first extension is appended. With filters [{txt, md}], "notes" becomes "notes.txt",
// "notes.MD" stays as it is, and "a.b" becomes "a.b.txt".
std::string name_with_extension(std::string_view name, const std::vector<DialogFilter>& filters, bool* appended) {
  *appended = false;
  const std::string_view ext = extension_of(name);
  if (!ext.empty()) {
    for (const auto& f : filters) {
      for (const auto& e : f.extensions) {
        if (equal_ignoring_ascii_case(e, ext)) return std::string(name);
      }
    }
  }
  if (filters.empty()) return std::string(name);
  *appended = true;
  // Relies on the first filter having an extension, as clean_filters ensures.
  return std::string(name) + "." + filters.front().extensions.front();
}

FileService::FileService(std::shared_ptr<GrantStore> grants, std::shared_ptr<Dialogs> dialogs)
    : grants_(std::move(grants)), dialogs_(std::move(dialogs)) {}

Dialogs& FileService::dialogs() {
  // Without a dialogs object, every picker fails as NotSupportedError before anything is shown.
  if (!dialogs_) fail("NotSupportedError", "There is no window to show the dialog in");
  return *dialogs_;
}

std::string FileService::check_access(std::string_view path) {
  // The grant is checked on the canonical path, so a link inside a granted folder that points
  // elsewhere is judged by its target.
  std::string normal = normalise(path);
  if (!grants_->allowed(normal)) fail_not_allowed();
  return normal;
}

DialogRequest FileService::make_request(DialogRequest::Kind kind, const Json& options) {
  DialogRequest request;
  request.kind = kind;
  // Options that are not an object are read as empty.
  const Json& o = options.is_object() ? options : Json::object();
  request.title = string_field(o, "title");
  request.file_name = string_field(o, "fileName");
  if (const auto f = o.find("filters"); f != o.end()) request.filters = clean_filters(*f);
  if (const auto m = o.find("multiple"); kind == DialogRequest::Kind::Open && m != o.end() && m->is_boolean()) {
    request.multiple = m->get<bool>();
  }
  const std::string start_in = string_field(o, "startIn");
  if (!start_in.empty()) {
    // startIn must itself be granted; when it names a file, its folder is used.
    try {
      const std::string start = check_access(start_in);
      request.start_folder = is_directory(start) ? start : parent_of(start);
    } catch (const FileError&) {
      // An unusable start folder leaves the dialog to choose.
    }
  }
  // Only a save with a "zarv" or "zarvbook" filter and no usable start folder gets a default: a
  // Zarv folder in Documents, created when missing.
  if (kind == DialogRequest::Kind::Save && request.start_folder.empty()) {
    bool project = false;
    for (const auto& f : request.filters) {
      for (const auto& e : f.extensions) project = project || e == "zarv" || e == "zarvbook";
    }
    const std::string documents = project ? user_folder(UserFolder::Documents) : "";
    if (!documents.empty() && is_directory(documents)) {
      const std::string folder = join_path(documents, "Zarv");
      ::mkdir(folder.c_str(), 0777);
      if (is_directory(folder)) request.start_folder = folder;
    }
  }
  return request;
}

Json FileService::pick_open(const Json& options) {
  const DialogRequest request = make_request(DialogRequest::Kind::Open, options);
  const auto chosen = dialogs().choose(request);
  Json out = Json::array();
  // A cancel answers an empty array, the same as choosing nothing.
  if (!chosen) return out;
  std::vector<std::string> paths;
  for (const auto& p : *chosen) {
    const std::string normal = normalise_pick(p);
    struct stat st;
    // A missing or folder pick fails the whole call. Grants are added only after every path
    // passes, so nothing is granted on failure.
    if (::stat(normal.c_str(), &st) != 0) fail_errno(errno);
    if (S_ISDIR(st.st_mode)) fail_wrong_kind();
    paths.push_back(normal);
  }
  // All picks are recorded in one call, so the grant file is written once.
  grants_->add_files(paths);
  for (const auto& p : paths) out.push_back(pick_result(p));
  return out;
}

Json FileService::pick_save(const Json& options) {
  const DialogRequest request = make_request(DialogRequest::Kind::Save, options);
  const auto chosen = dialogs().choose(request);
  if (!chosen || chosen->empty()) return nullptr;
  const std::string& typed = chosen->front();
  if (!bridge::valid_utf8(typed)) fail_bad_name();
  // The typed path is checked for syntax only, since the file may not exist yet; only its folder
  // is resolved.
  check_path_syntax(typed);
  const std::string_view typed_name = last_name(typed);
  if (!valid_file_name(typed_name)) fail_bad_name();
  // Resolving only the parent keeps a link at the typed name from being followed here. For
  // "/home/u/docs/notes", /home/u/docs is resolved and the name is appended to it.
  const std::string folder = normalise(parent_of(typed));
  bool appended = false;
  const std::string name = name_with_extension(typed_name, request.filters, &appended);
  const std::string path = join_path(folder, name);
  struct stat st;
  // lstat sees a link at the name as the link itself.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) fail_wrong_kind();
    // The dialog asked about the name as typed; a name the host completed is asked about here.
    if (appended && !dialogs().confirm("Replace file?", "\u201c" + name + "\u201d already exists. Do you want to replace it?")) {
      return nullptr;
    }
  }
  // The full path is normalised again. This refuses a dangling link at the name and resolves a
  // link to an existing file to that file.
  const std::string normal = normalise(path);
  // A link to a folder resolves to that folder and is refused here.
  if (is_directory(normal)) fail_wrong_kind();
  grants_->add_files({normal});
  return pick_result(normal);
}

Json FileService::pick_folder(const Json& options) {
  const DialogRequest request = make_request(DialogRequest::Kind::Folder, options);
  const auto chosen = dialogs().choose(request);
  if (!chosen || chosen->empty()) return nullptr;
  const std::string normal = normalise_pick(chosen->front());
  struct stat st;
  if (::stat(normal.c_str(), &st) != 0) fail_errno(errno);
  if (!S_ISDIR(st.st_mode)) fail_wrong_kind();
  grants_->add_folder(normal);
  return pick_result(normal);
}

Json FileService::downloads_folder() {
  const std::string found = user_folder(UserFolder::Downloads);
  // When no Downloads folder is found, the answer is NotFoundError rather than a grant for some
  // other folder.
  if (found.empty()) fail_not_found();
  const std::string normal = normalise(found);
  struct stat st;
  if (::stat(normal.c_str(), &st) != 0) fail_errno(errno);
  if (!S_ISDIR(st.st_mode)) fail_wrong_kind();
  // The desktop names the home folder itself when it has no Downloads folder; granting that
  // (or anything above it) would hand over every file the user has.
  const std::string home = home_folder();
  if (!home.empty()) {
    std::string home_normal;
    try {
      home_normal = normalise(home);
    } catch (const FileError&) {
      // If the home folder cannot be normalised, its raw text is compared instead.
      home_normal = home;
    }
    // The second test catches a folder above home: /home contains /home/u.
    if (normal == home_normal || lies_inside(normal, home_normal)) fail_not_found();
  }
  grants_->add_folder(normal);
  return pick_result(normal);
}

bool FileService::access(std::string_view path) {
  try {
    // Any failure, from bad syntax to a missing grant, answers false rather than throwing.
    check_access(path);
    return true;
  } catch (const FileError&) {
    return false;
  }
}

Json FileService::stat(std::string_view path) {
  const std::string normal = check_access(path);
  struct stat st;
  if (::stat(normal.c_str(), &st) != 0) fail_errno(errno);
  const std::int64_t seconds = st.st_mtim.tv_sec;
  // Times before the epoch answer 0. A time of 2 s and 345678901 ns gives 2345 ms.
  const std::int64_t ms = seconds < 0 ? 0 : seconds * 1000 + st.st_mtim.tv_nsec / 1000000;
  return Json{{"kind", S_ISDIR(st.st_mode) ? "directory" : "file"},
              {"size", static_cast<std::uint64_t>(st.st_size)},
              {"lastModified", ms}};
}

bridge::Bytes FileService::read(std::string_view path) {
  const std::string normal = check_access(path);
  // Non-blocking so that a pipe cannot hold the open; only regular files are read.
  Fd fd(::open(normal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    // O_NOFOLLOW fails with ELOOP when the last name is a link. normalise already resolved links,
    // so this refuses one that appeared after that check.
    if (errno == ELOOP) fail_not_allowed();
    fail_errno(errno);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) fail_errno(errno);
  // Folders, pipes and devices are refused before reading, so the non-blocking flag has no effect
  // on the reads below.
  if (!S_ISREG(st.st_mode)) fail_wrong_kind();
  // A file over kMaxReadBytes fails before any memory is allocated.
  if (st.st_size > kMaxReadBytes) fail("NotReadableError", messages::kTooLarge);
  // The file is read as it was when it was measured: a file that grows meanwhile is cut
  // there, one that shrinks ends where reading ends.
  const auto size = static_cast<std::size_t>(st.st_size);
  const auto buffer = allocate_buffer(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd.get(), buffer.get() + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(errno);
    }
    // End of file before the measured size leaves a shorter result.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The Bytes value shares ownership of the buffer, so the memory lives as long as the returned
  // bytes.
  return bridge::Bytes{buffer.get(), done, buffer};
}

void FileService::write(std::string_view path, std::string_view bytes) {
  const std::string normal = check_access(path);
  atomic_write(normal, bytes);
}

Json FileService::list(std::string_view path) {
  const std::string normal = check_access(path);
  // This open follows links, but normalise has already resolved them.
  Fd fd(::open(normal.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail_errno(errno);
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) fail_errno(errno);
  // Once fdopendir succeeds, the stream owns the descriptor and closedir closes it, so Fd must
  // give it up.
  fd.release();
  Json out = Json::array();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // Names that are not UTF-8 are left out rather than altered.
    if (name == "." || name == ".." || !bridge::valid_utf8(name)) continue;
    struct stat st;
    // fstatat follows links, so a link to a folder is listed as a directory. An entry that
    // vanished, or a dangling link, is skipped.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) continue;
    out.push_back(Json{{"name", std::string(name)}, {"kind", S_ISDIR(st.st_mode) ? "directory" : "file"}});
  }
  ::closedir(dir);
  return out;
}

void FileService::make_dir(std::string_view path) {
  const std::string normal = normalise(path);
  // A folder can be made only strictly inside a granted folder, never at a granted path itself.
  if (!grants_->strictly_inside_folder(normal)) fail_not_allowed();
  if (::mkdir(normal.c_str(), 0777) == 0) return;
  const int error = errno;
  if (error != EEXIST) fail_errno(error);
  struct stat st;
  // An existing folder counts as success; any other entry under that name is the wrong kind.
  if (::lstat(normal.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  fail_wrong_kind();
}

void FileService::create_file(std::string_view path) {
  const std::string normal = check_access(path);
  // Never through a link: a link here could point anywhere.
  Fd fd(::open(normal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  // Because of O_EXCL, success means the file was created here. The descriptor closes at once,
  // leaving an empty file.
  if (fd.get() >= 0) return;
  const int error = errno;
  // An existing regular file is accepted untouched.
  if (error != EEXIST) fail_errno(error);
  struct stat st;
  if (::lstat(normal.c_str(), &st) != 0) fail_errno(errno);
  if (S_ISDIR(st.st_mode)) fail_wrong_kind();
  if (S_ISLNK(st.st_mode)) fail_not_allowed();
}

void FileService::remove(std::string_view path, bool recursive) {
  // remove does its own checks instead of check_access. The last name is kept as typed, so a link
  // is removed itself rather than resolved to its target.
  if (path.empty() || path.find('\0') != std::string_view::npos) fail_not_a_path();
  const std::string_view name = last_name(path);
  if (!valid_file_name(name)) fail_bad_name();
  check_path_syntax(path);
  const std::string folder = normalise(parent_of(path));
  if (!is_directory(folder)) fail_not_found();
  const std::string target = join_path(folder, name);
  // Only entries strictly inside a granted folder can be removed. A granted folder itself, or a
  // file granted on its own outside any granted folder, cannot.
  if (!grants_->strictly_inside_folder(target)) fail_not_allowed();

  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) fail_errno(errno);
  const std::string n(name);
  struct stat st;
  // AT_SYMLINK_NOFOLLOW means a link to a folder is not seen as a folder, so it is unlinked rather
  // than emptied.
  if (::fstatat(dir.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail_errno(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir.get(), n.c_str(), 0) != 0) fail_errno(errno);
    return;
  }
  if (recursive) {
    remove_tree(dir.get(), n);
    return;
  }
  if (::unlinkat(dir.get(), n.c_str(), AT_REMOVEDIR) != 0) {
    // A non-empty folder is reported as ENOTEMPTY or, as POSIX also allows, EEXIST; both give the
    // not-empty message.
    if (errno == ENOTEMPTY || errno == EEXIST) fail("InvalidModificationError", messages::kNotEmpty);
    fail_errno(errno);
  }
}

bool FileService::same_entry(std::string_view a, std::string_view b) {
  try {
    // Both paths must be granted. Entries match when their canonical paths are equal, so two links
    // to one file match but two hard links do not.
    return check_access(a) == check_access(b);
  } catch (const FileError&) {
    return false;
  }
}

}  // namespace zarv::native_files
