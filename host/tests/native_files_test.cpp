// The file service on real files in a private temporary folder: path rules, links that lead
// out of a grant, limits, atomic writes, removal, and the grant list across restarts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "native_files/atomic_write.h"
#include "native_files/errors.h"
#include "native_files/paths.h"
#include "native_files/service.h"

namespace zarv::native_files {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The error name a call fails with, or "" when it succeeds.
template <class Fn>
std::string error_of(Fn fn) {
  // Only FileError is caught. Any other exception escapes and fails the test, and a failure comes
  // back as "Name: message" for comparison against whole strings.
  try {
    fn();
    return "";
  } catch (const FileError& e) {
    return e.name() + ": " + e.message();
  }
}

// Used after writes to check that no file whose path contains ".zarv-swap" is left behind in the
// folder.
std::vector<std::string> swap_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().string().find(".zarv-swap") != std::string::npos) out.push_back(e.path().filename());
  }
  return out;
}

class NativeFiles : public ::testing::Test {
 protected:
  // Each test gets a fresh tree. Art is the granted folder and S sits outside holding "secret".
  // Artwork and art differ from Art only by suffix or case. Inside Art, lnk links to a file
  // outside, evil dangles into S, and outside links to S itself.
  void SetUp() override {
    char pattern[] = "/tmp/zarv-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The temporary folder may itself sit behind a link; everything is compared canonically.
    root = fs::canonical(pattern).string();
    art = root + "/Art";
    fs::create_directories(art);
    fs::create_directories(root + "/S");
    fs::create_directories(root + "/Artwork");
    fs::create_directories(root + "/art");
    put(root + "/S/a", "secret");
    put(root + "/Artwork/x", "x");
    put(root + "/art/x", "x");
    put(art + "/doc.txt", "hello");
    fs::create_symlink(root + "/S/a", art + "/lnk");
    fs::create_symlink(root + "/S/new", art + "/evil");
    fs::create_symlink(root + "/S", art + "/outside");
    // Grants persist under root/data. This service has no dialogs; the pick tests build their own
    // service.
    grants = std::make_shared<GrantStore>(root + "/data");
    grants->add_folder(art);
    service = std::make_unique<FileService>(grants, nullptr);
  }
  // Removing root also removes the grant file and every link.
  void TearDown() override { fs::remove_all(root); }

  std::string root, art;
  std::shared_ptr<GrantStore> grants;
  std::unique_ptr<FileService> service;
};

// The exact text of a refusal for paths outside every grant.
const std::string kNotAllowed = "NotAllowedError: Zarv can only use files and folders you chose";

TEST_F(NativeFiles, PathsOutsideAGrantAreRefusedWhateverRoadTheyTake) {
  // An empty error means allowed. Double slashes and not-yet-existing parts are accepted. "." or
  // ".." parts are refused even when they would resolve inside, and so are relative paths and any
  // path through a link that leads out. Empty or NUL-bearing paths and names with ":" are type
  // errors.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {art + "/doc.txt", ""},
      {art + "//doc.txt", ""},
      {art, ""},
      {art + "/missing/deeper.txt", ""},  // normal form accepts what does not exist yet
      {root + "/Artwork/x", kNotAllowed},
      {art + "/../S/a", kNotAllowed},
      {art + "/./doc.txt", kNotAllowed},
      {root + "/art/x", kNotAllowed},  // letter case matters here
      {art + "/lnk", kNotAllowed},     // a link to a file outside
      {art + "/outside/a", kNotAllowed},
      {art + "/evil", kNotAllowed},  // a link to nowhere
      {"Art/doc.txt", kNotAllowed},
      {"", "TypeError: Not a file path"},
      {art + std::string("/a\0b", 4), "TypeError: Not a file path"},
      {art + "/new:name", "TypeError: Not a valid file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // check_access, which throws, and access, which returns a bool, must agree on every case.
    EXPECT_EQ(error_of([&] { service->check_access(c.path); }), c.error);
    EXPECT_EQ(service->access(c.path), c.error.empty());
  }
  EXPECT_EQ(error_of([&] { service->read(art + "/lnk"); }), kNotAllowed);
  // check_access returns the path in normal form, with the double slash collapsed.
  EXPECT_EQ(service->check_access(art + "//doc.txt"), art + "/doc.txt");
}

TEST_F(NativeFiles, CreatingThroughLinksNeverReachesOutsideTheGrant) {
  // evil points at S/new, which doesn't exist, so creating, writing or making a folder through it
  // must not create that file.
  EXPECT_EQ(error_of([&] { service->create_file(art + "/evil"); }), kNotAllowed);
  EXPECT_EQ(error_of([&] { service->write(art + "/evil", "x"); }), kNotAllowed);
  EXPECT_EQ(error_of([&] { service->make_dir(art + "/evil"); }), kNotAllowed);
  EXPECT_FALSE(fs::exists(root + "/S/new"));
  // Creating a file never truncates one that is there.
  service->create_file(art + "/doc.txt");
  EXPECT_EQ(slurp(art + "/doc.txt"), "hello");
  service->create_file(art + "/fresh.txt");
  EXPECT_TRUE(fs::is_regular_file(art + "/fresh.txt"));
  // A missing parent folder is reported, not created.
  EXPECT_EQ(error_of([&] { service->create_file(art + "/nofolder/a.png"); }),
            "NotFoundError: The file or folder was not found");
  EXPECT_EQ(error_of([&] { service->create_file(art); }),
            "TypeMismatchError: That is a folder, not a file (or the other way round)");
}

TEST_F(NativeFiles, ReadsStopAtOneGibibyte) {
  const std::string big = art + "/big.bin";
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // Exactly kMaxReadBytes is still read in full; one more byte is refused.
  ASSERT_EQ(::ftruncate(fd, kMaxReadBytes), 0);  // sparse: no disk or time spent
  ::close(fd);
  EXPECT_EQ(static_cast<std::int64_t>(service->read(big).size), kMaxReadBytes);
  ASSERT_EQ(::truncate(big.c_str(), kMaxReadBytes + 1), 0);
  EXPECT_EQ(error_of([&] { service->read(big); }), "NotReadableError: The file is too large to open");

  put(art + "/empty", "");
  // An empty file reads as zero bytes. A folder and a named pipe both count as the wrong type.
  EXPECT_EQ(service->read(art + "/empty").size, 0u);
  EXPECT_EQ(error_of([&] { service->read(art); }),
            "TypeMismatchError: That is a folder, not a file (or the other way round)");
  ASSERT_EQ(::mkfifo((art + "/pipe").c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { service->read(art + "/pipe"); }),
            "TypeMismatchError: That is a folder, not a file (or the other way round)");
}

TEST_F(NativeFiles, AtomicWritesReplaceWholeFilesAndKeepTheirPermissions) {
  const std::string target = art + "/private.txt";
  put(target, "old");
  ::chmod(target.c_str(), 0600);
  service->write(target, "new contents");
  EXPECT_EQ(slurp(target), "new contents");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Names near the limit still get a swap file that fits.
  const std::string long_name(250, 'n');
  service->write(art + "/" + long_name, "long");
  EXPECT_EQ(slurp(art + "/" + long_name), "long");
  // swap_name keeps within 255 bytes even for a 255-byte name, and for one ending in non-ASCII
  // bytes.
  EXPECT_LE(swap_name(std::string(255, 'n'), random_uuid()).size(), 255u);
  EXPECT_LE(swap_name(std::string(84, 'n') + std::string(57, '\xc3') , random_uuid()).size(), 255u);

  // A write the system cuts short (a file-size limit here) leaves the old file and no swap.
  struct rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  // With SIGXFSZ ignored, going past RLIMIT_FSIZE makes the write fail with an error instead of
  // ending the process. The limit is 1024 bytes against a 4096-byte write.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string failed = error_of([&] { service->write(target, std::string(4096, 'z')); });
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  // rfind at position 0 is a prefix test: the error must begin with "UnknownError: ".
  EXPECT_EQ(failed.rfind("UnknownError: ", 0), 0u) << failed;
  EXPECT_EQ(slurp(target), "new contents");
  EXPECT_TRUE(swap_files(art).empty());

  // Writing onto a folder, or into a missing folder, fails and leaves no swap file either.
  EXPECT_EQ(error_of([&] { service->write(art, "x"); }),
            "TypeMismatchError: That is a folder, not a file (or the other way round)");
  EXPECT_EQ(error_of([&] { service->write(art + "/no/such.txt", "x"); }),
            "NotFoundError: The file or folder was not found");
  EXPECT_TRUE(swap_files(art).empty());
}

TEST_F(NativeFiles, RemovalStaysInsideGrantedFoldersAndNeverFollowsLinks) {
  fs::create_directories(art + "/tree/inner");
  put(art + "/tree/inner/f", "f");
  fs::create_symlink(root + "/S", art + "/tree/inner/to-s");
  fs::create_symlink(root + "/S/a", art + "/tree/to-a");
  // Without the recursive flag a non-empty folder stays. With it, the whole tree goes, including
  // its links, while their targets outside are untouched.
  EXPECT_EQ(error_of([&] { service->remove(art + "/tree", false); }),
            "InvalidModificationError: The folder isn't empty");
  service->remove(art + "/tree", true);
  EXPECT_FALSE(fs::exists(art + "/tree"));
  EXPECT_EQ(slurp(root + "/S/a"), "secret");

  service->remove(art + "/lnk", false);  // the link goes, its target stays
  // symlink_status looks at the link itself; exists on the plain path would follow it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(art + "/lnk")));
  EXPECT_EQ(slurp(root + "/S/a"), "secret");

  // Removing the granted folder itself is refused. So are a file outside, a path through a link
  // out, a ".." part (reported as a bad name) and missing entries.
  struct Case {
    std::string path;
    std::string error;
  } refused[] = {
      {art, kNotAllowed},  // the granted folder itself
      {root + "/S/a", kNotAllowed},
      {art + "/outside/a", kNotAllowed},
      {art + "/..", "TypeError: Not a valid file name"},
      {art + "/missing/x", "NotFoundError: The file or folder was not found"},
      {art + "/missing", "NotFoundError: The file or folder was not found"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error_of([&] { service->remove(c.path, true); }), c.error);
  }
  EXPECT_TRUE(fs::exists(root + "/S/a"));

  // A granted file outside every granted folder cannot be removed either.
  grants->add_files({root + "/S/a"});
  // access allows the granted file, yet removal also requires it to lie inside a granted folder.
  EXPECT_TRUE(service->access(root + "/S/a"));
  EXPECT_EQ(error_of([&] { service->remove(root + "/S/a", false); }), kNotAllowed);
}

TEST_F(NativeFiles, FoldersListAndAreMadeOneLevelAtATime) {
  // make_dir accepts a folder that is already there, creates no missing parents, fails on an
  // existing file and refuses the granted folder itself.
  service->make_dir(art + "/sub");
  service->make_dir(art + "/sub");  // already there: fine
  EXPECT_TRUE(fs::is_directory(art + "/sub"));
  EXPECT_EQ(error_of([&] { service->make_dir(art + "/a/b"); }), "NotFoundError: The file or folder was not found");
  EXPECT_EQ(error_of([&] { service->make_dir(art + "/doc.txt"); }),
            "TypeMismatchError: That is a folder, not a file (or the other way round)");
  EXPECT_EQ(error_of([&] { service->make_dir(art); }), kNotAllowed);

  put(art + "/bad\xff", "");
  const Json listed = service->list(art);
  std::map<std::string, std::string> kinds;
  // Maps each name to its kind. The dangling evil link and the non-UTF-8 name are absent, lnk
  // reports "file" and outside reports "directory".
  for (const auto& e : listed) kinds[e.at("name")] = e.at("kind");
  // Names that are not UTF-8 and links to nowhere are skipped; links count as their target.
  const std::map<std::string, std::string> expected{
      {"doc.txt", "file"}, {"lnk", "file"}, {"outside", "directory"}, {"sub", "directory"}};
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(error_of([&] { service->list(art + "/doc.txt"); }),
            "TypeMismatchError: That is a folder, not a file (or the other way round)");

  const Json stat = service->stat(art + "/doc.txt");
  EXPECT_EQ(stat.at("kind"), "file");
  EXPECT_EQ(stat.at("size"), 5);
  EXPECT_GT(stat.at("lastModified").get<double>(), 1.6e12);
  EXPECT_EQ(service->stat(art).at("kind"), "directory");

  // Two spellings of one file count as the same entry; a different file does not.
  EXPECT_TRUE(service->same_entry(art + "/doc.txt", art + "//doc.txt"));
  EXPECT_FALSE(service->same_entry(art + "/doc.txt", root + "/S/a"));
}

// Dialogs that answer what the toolkit might: names as bytes, not always UTF-8.
class FixedDialogs final : public Dialogs {
 public:
  // Every choose call returns the same list, and every confirm says yes.
  explicit FixedDialogs(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  std::optional<std::vector<std::string>> choose(const DialogRequest&) override { return paths_; }
  bool confirm(const std::string&, const std::string&) override { return true; }

 private:
  std::vector<std::string> paths_;
};

// Each case builds a service whose dialog answers one path. A chosen name that is not UTF-8, a
// wrong kind, a missing file or the root folder is refused. Only the last case succeeds and grants
// S/a; the checks after the loop show it grants that file and not its folder.
TEST_F(NativeFiles, PicksRecordWhatWasChosenAndRefuseNamesThatAreNotUtf8) {
  put(art + "/bad\xff", "");
  struct Case {
    std::string method;
    std::string chosen;
    std::string error;
  } cases[] = {
      {"open", art + "/bad\xff", "TypeError: Not a valid file name"},
      {"save", art + "/bad\xff", "TypeError: Not a valid file name"},
      {"open", art, "TypeMismatchError: That is a folder, not a file (or the other way round)"},
      {"open", art + "/nothing", "NotFoundError: The file or folder was not found"},
      {"save", art, "TypeMismatchError: That is a folder, not a file (or the other way round)"},
      {"folder", art + "/doc.txt", "TypeMismatchError: That is a folder, not a file (or the other way round)"},
      {"folder", "/", "NotAllowedError: Choose a folder, not a whole drive"},
      {"open", root + "/S/a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.chosen);
    FileService picker(grants, std::make_shared<FixedDialogs>(std::vector<std::string>{c.chosen}));
    const Json options = Json::object();
    EXPECT_EQ(error_of([&] {
                if (c.method == "open") picker.pick_open(options);
                if (c.method == "save") picker.pick_save(options);
                if (c.method == "folder") picker.pick_folder(options);
              }),
              c.error);
  }
  EXPECT_TRUE(service->access(root + "/S/a"));
  EXPECT_FALSE(service->access(root + "/S"));
}

// 4001 picks against a limit of 4000 drop the oldest, /f/0, leaving /f/1 to /f/4000. Picking /f/1
// again moves it last, so the list runs from /f/2 to /f/1.
TEST(GrantStore, KeepsTheNewestPicksAndDropsDamagedEntriesOnLoad) {
  char pattern[] = "/tmp/zarv-grants-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  {
    GrantStore store(dir);
    std::vector<std::string> picks;
    for (int i = 0; i <= 4000; ++i) picks.push_back("/f/" + std::to_string(i));
    store.add_files(picks);
    store.add_files({"/f/1"});  // picked again: moves to the newest place
  }
  // A new store on the same folder sees only what the first one saved to disk.
  GrantStore again(dir);  // a restart
  const auto lists = again.lists();
  ASSERT_EQ(lists.files.size(), 4000u);
  EXPECT_EQ(lists.files.front(), "/f/2");
  EXPECT_EQ(lists.files.back(), "/f/1");
  EXPECT_FALSE(again.allowed("/f/0"));
  EXPECT_TRUE(again.allowed("/f/4000"));
  struct stat st;
  // The grant file is readable and writable by its owner alone.
  ASSERT_EQ(::stat((dir / kGrantFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The format is two arrays, files then folders. Only absolute paths in normal form survive;
  // relative paths, "..", double or trailing slashes, non-strings and repeats are dropped, and so
  // is "/" as a folder. Unreadable JSON gives empty lists.
  const auto parsed = GrantStore::parse(R"([["/ok", "rel", "/a/../b", "/a//b", "/t/", 5, "/ok"], ["/", "/d"]])");
  EXPECT_EQ(parsed.files, std::vector<std::string>{"/ok"});
  EXPECT_EQ(parsed.folders, std::vector<std::string>{"/d"});
  EXPECT_TRUE(GrantStore::parse("{not json").files.empty());

  // Saves from many threads at once lose no grant.
  {
    // 8 threads each add 10 distinct files, so reopening must find all 80.
    GrantStore store(dir / "busy");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&store, t] {
        for (int i = 0; i < 10; ++i) store.add_files({"/t" + std::to_string(t) + "/" + std::to_string(i)});
      });
    }
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(GrantStore(dir / "busy").lists().files.size(), 80u);
  // Granting the whole root folder throws.
  EXPECT_THROW(GrantStore(dir / "root").add_folder("/"), FileError);
  fs::remove_all(dir);
}

TEST(SaveDialogNames, TheFiltersExtensionIsAddedOnlyWhenMissing) {
  // Filters whose extensions are all unusable (empty, containing "-", or too long) are dropped,
  // leaving PDF and Images; the leading dot of ".pdf" is not doubled.
  const std::vector<DialogFilter> filters = clean_filters(Json::parse(
      R"([{"name":"Bad","extensions":["", "a-b", "waytoolongextension1"]},
          {"name":"PDF","extensions":[".pdf"]}, {"name":"Images","extensions":["png","jpg"]}])"));
  ASSERT_EQ(filters.size(), 2u);
  // The PDF filter's extension is appended unless the name already ends with an extension of a
  // filter, matched regardless of case. "notes.txt" still gets ".pdf", and ".hidden" counts as
  // having no extension.
  struct Case {
    std::string typed, stored;
    bool appended;
  } cases[] = {{"report", "report.pdf", true},
               {"report.PDF", "report.PDF", false},
               {"photo.jpg", "photo.jpg", false},
               {"notes.txt", "notes.txt.pdf", true},
               {".hidden", ".hidden.pdf", true}};
  for (const auto& c : cases) {
    bool appended = false;
    EXPECT_EQ(name_with_extension(c.typed, filters, &appended), c.stored);
    EXPECT_EQ(appended, c.appended) << c.typed;
  }
}

}  // namespace
}  // namespace zarv::native_files
