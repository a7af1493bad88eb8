#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/outcome.hpp"
#include "text/result.hpp"

namespace mvd::storage {

// File primitives shared by every writer of the configuration folder. All of them keep the
// folder private: folders they create get mode 0700, files they create or replace get 0600
// (unprotected profiles keep link passwords in the clear).

// The stem of the temporary files beside a target: the target's path with ".tmp" appended
// (profiles.json -> profiles.json.tmp, data.json -> data.json.tmp). Each replacing write makes a
// file of its own under this stem followed by "-" and six random letters or digits
// (data.json.tmp-k3Xq9Z), so two writers of one target never share a temporary file.
std::filesystem::path temporary_path(const std::filesystem::path& target);

// The Io text of a path that exists but is no regular file (a FIFO, a device, a socket): such a
// file is never read or written, since a FIFO would block and a device never end.
inline constexpr std::string_view kNotARegularFile = "not a regular file";

// The largest file that is ever read whole. Real documents stay far below it (a profile with
// thousands of projects, notes and links is a few MiB); what is larger is damage or a hostile file,
// and reading it whole could take more memory than the machine has. Such a file fails with Io
// (kFileTooLarge), told by its size before anything is read.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;
inline constexpr std::string_view kFileTooLarge = "file too large (more than 256 MiB)";

// Creates the folder and every missing parent, each new one with mode 0700. An existing folder
// is left as it is. Fails with Io.
Status create_private_dirs(const std::filesystem::path& dir);

// What write_private_file does with a symbolic link at its path.
enum class Links {
  Refuse,  // the program's own files: a link fails with Io (ELOOP)
  Follow,  // a destination the user chose: written through to the link's target, as a copy would
};

// Creates (or truncates) the file with mode 0600, writes all bytes, flushes them to the disk
// (fsync) and closes it. An existing file is set to 0600 first. Not atomic on its own: use it
// for a file no other writer shares, or through write_replacing. Opened without blocking: a path
// that is no regular file fails with Io (kNotARegularFile) and is left as it is. Fails with Io.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes, Links links = Links::Refuse);

// The replacing write of every stored file: creates a new temporary file of its own beside the
// target (temporary_path stem, random suffix, created exclusively with mode 0600, locked with an
// exclusive flock until it is in place), writes and flushes the text there, renames it over the
// target, then flushes the folder (fsync). A crash at any moment leaves either the old or the new
// target, never an empty or partial one, and two writers at once leave one of their whole texts.
// On failure the target keeps its previous content and the temporary file is removed, with one
// exception, told by `in_place`: the flush of the folder after the rename can fail, and the new
// text is then in place all the same (`in_place` is set to whether the rename was made). After a
// successful write the folder's stale temporaries are removed (remove_stale_temporaries), the
// fixed temporary name of earlier versions (temporary_path itself) among them. Nothing after the
// rename throws. Fails with Io. The folder must exist, and be one of the program's own.
Status write_replacing(const std::filesystem::path& target, std::string_view text, bool* in_place = nullptr);

// The replacing write of a file the user chose (an exported backup): the same temporary file,
// flush, rename and folder flush, with the same modes, but a symbolic link at the path is
// followed to the file it names, which is then replaced, and nothing else in the folder is
// touched. The temporary's name is cut where needed so that it fits wherever the destination's
// own name fits. A folder or another file that is no regular file at the path fails with Io and is
// left as it is.
Status write_replacing_chosen(const std::filesystem::path& destination, std::string_view text);

// Whether a file name is that of a temporary file of a replacing write of one of the program's
// own stored files (data.json, profiles.json, an automatic backup): that name followed by ".tmp-"
// and six letters or digits, or by the fixed ".tmp" of earlier versions. Other names, a user's
// own "notes.json.tmp" among them, are not.
bool is_temporary_name(std::string_view name);

// The names of a folder's entries (not "." and ".."), in the order the system lists them, or the
// errno of the opendir or readdir that failed. Memory running out throws std::bad_alloc here as
// it does anywhere else: every listing of the program's own folders goes through this, since
// std::filesystem's listing ends the program then.
Outcome<std::vector<std::string>, int> folder_names(const std::filesystem::path& dir);

// Removes the temporary files in the folder that no running writer holds: those that writers
// killed during a save left behind. A temporary whose writer is still at work (in this process or
// another) is locked and stays. Failures are ignored: what cannot be removed now is removed by a
// later call.
void remove_stale_temporaries(const std::filesystem::path& dir);

class FileOutput;

// Marks the end of one step of a change to the stored files: a replacing write in place (renamed
// and flushed), a rename, a removal. Test builds only call a hook there, with the step's path, so
// that a test can end the process between any two steps as a crash would; in the program that
// users run it does nothing.
#ifdef MORVATHDECK_TEST_HOOKS
extern void (*after_file_step)(const std::filesystem::path& path);
inline void file_step_done(const std::filesystem::path& path) {
  if (after_file_step != nullptr) after_file_step(path);
}
#else
inline void file_step_done(const std::filesystem::path&) {}
#endif

// rename(2) of a stored file or folder, as one step (file_step_done). Fails with Io.
Status rename_step(const std::filesystem::path& from, const std::filesystem::path& to);

// The first `size` bytes of a file (all of it when it is shorter), with read_file's checks but
// whatever the file's size.
Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t size);

namespace detail {
// The temporary file, flush, rename and folder flush that both replacing writes share.
Status replace_through_temporary(const std::filesystem::path& target, const std::function<Status(FileOutput&)>& produce,
                                 bool* in_place);
}  // namespace detail

// The temporary file of a replacing write whose text is made in pieces (write_replacing_with).
class FileOutput {
 public:
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;
  ~FileOutput();

  // Appends the bytes. A small text is written at the end in one go. A large one is written by a
  // thread of its own while the rest of it is made, and every MiB the disk is asked to start
  // writing what has come so far, so that the flush at the end finds little left: the copying and
  // the disk's work run beside the making of the text. Fails with Io (the first failed write).
  Status write(std::string_view bytes);

 private:
  friend Status detail::replace_through_temporary(const std::filesystem::path&,
                                                  const std::function<Status(FileOutput&)>&, bool*);
  struct Pipeline;
  explicit FileOutput(int fd);
  // Every byte is in the file (not yet flushed to the disk), or the first error.
  Status finish();
  int write_now(std::string_view bytes);

  int fd_;
  std::string pending_;  // the text so far, while it is small
  std::unique_ptr<Pipeline> pipeline_;
  std::uint64_t written_ = 0;         // by write_now
  std::uint64_t handed_to_disk_ = 0;  // bytes whose write-out was started, by write_now
};

// write_replacing of a text that `produce` writes piece by piece into the FileOutput it is given:
// the same steps, modes and guarantees, without the whole text ever held in memory. When produce
// fails, its error is the answer, the temporary file is removed and the target keeps its content.
Status write_replacing_with(const std::filesystem::path& target, const std::function<Status(FileOutput&)>& produce,
                            bool* in_place = nullptr);

// Gives a file that was made elsewhere the modes of the program's own: a regular file (never
// through a symbolic link) becomes 0600, a folder (a link to one followed) 0700. Anything else is
// left as it is. Fails with Io.
Status make_private_file(const std::filesystem::path& path);
Status make_private_dir(const std::filesystem::path& dir);

// Flushes a folder's entries to the disk (after a rename or link in it). Fails with Io.
Status fsync_dir(const std::filesystem::path& dir);

// Reads a whole file as bytes, following a symbolic link. The file is opened without blocking
// and must be a regular file: a folder fails with Io (EISDIR), anything else that is no regular
// file (a FIFO, a device such as /dev/zero) with Io (kNotARegularFile), a file larger than
// kMaxFileBytes with Io (kFileTooLarge). Fails with Io (os error text).
Result<std::string> read_file(const std::filesystem::path& path);

// read_file of a stored text: content that is not UTF-8 fails with Io ("stream did not contain
// valid UTF-8").
Result<std::string> read_text_file(const std::filesystem::path& path);

// Why a whole read failed, for a reader that must tell a file that is not there, or that is no
// stored file at all, apart from one that cannot be read.
enum class ReadFailure {
  Missing,     // no such file (ENOENT)
  NotRegular,  // a folder, a FIFO, a device, a socket
  TooLarge,    // larger than kMaxFileBytes
  Unreadable,  // any other failure of the open, the size query or the read: an I/O error, no permission
};
struct FileFailure {
  ReadFailure why;
  AppError error;  // as read_file answers it
};
// read_file, its failure told apart.
Outcome<std::string, FileFailure> read_file_telling(const std::filesystem::path& path);

}  // namespace mvd::storage
