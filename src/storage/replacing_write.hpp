#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "storage/folder.hpp"
#include "text/result.hpp"

namespace mvd::storage {

// The replacing write of every stored file, and the steps of a change to the stored files.

class FileOutput;

// Marks the end of one step of a change to the stored files: a replacing write in place (renamed
// and flushed), a rename, a removal. Test builds only call a hook there, with the step's path, so
// that a test can end the process between any two steps as a crash would; in the program that
// users run it does nothing.
// The entry `name` of an opened folder is the step's path: made only where a hook is set, so that
// a step taken allocates nothing.
#ifdef MORVATHDECK_TEST_HOOKS
extern void (*after_file_step)(const std::filesystem::path& path);
inline void file_step_done(const std::filesystem::path& path) {
  if (after_file_step != nullptr) after_file_step(path);
}
inline void file_step_done(const Folder& dir, std::string_view name) {
  if (after_file_step != nullptr) after_file_step(dir.path_of(name));
}
#else
inline void file_step_done(const std::filesystem::path&) {}
inline void file_step_done(const Folder&, std::string_view) {}
#endif

// renameat(2) of a stored file or folder between opened folders, as one step (file_step_done).
// Fails with Io.
Status rename_step(const Folder& from_dir, std::string_view from, const Folder& to_dir, std::string_view to);

// The replacing write of every stored file, into the entry `target` of an opened folder of the
// program's own: creates a new temporary file of its own beside the target (temporary_path stem,
// random suffix, created exclusively with mode 0600 and without following a link, locked with an
// exclusive flock until it is in place), writes and flushes the text there, renames it over the
// target, then flushes the folder (fsync), every step relative to the folder opened. A crash at
// any moment leaves either the old or the new target, never an empty or partial one, and two writers at once leave one
// of their whole texts. On failure the target keeps its previous content and the temporary file is removed, with one
// exception, told by `in_place`: the flush of the folder after the rename can fail, and the new
// text is then in place all the same (`in_place` is set to whether the rename was made). After a
// successful write the folder's stale temporaries are removed (remove_stale_temporaries), the
// fixed temporary name of earlier versions (temporary_path itself) among them. Nothing after the
// rename throws. `before_rename`, when given, is asked right before the rename, once the text is on
// the disk: its failure is the answer, and the target keeps its content. Fails with Io.
Status write_replacing(const Folder& dir, std::string_view target, std::string_view text, bool* in_place = nullptr,
                       const std::function<Status()>& before_rename = {});
// The same in the folder of a path, opened by that path.
Status write_replacing(const std::filesystem::path& target, std::string_view text, bool* in_place = nullptr);

// write_replacing of a text that `produce` writes piece by piece into the FileOutput it is given:
// the same steps, modes and guarantees, without the whole text ever held in memory. When produce
// fails, its error is the answer, the temporary file is removed and the target keeps its content.
Status write_replacing_with(const Folder& dir, std::string_view target,
                            const std::function<Status(FileOutput&)>& produce, bool* in_place = nullptr,
                            const std::function<Status()>& before_rename = {});
Status write_replacing_with(const std::filesystem::path& target, const std::function<Status(FileOutput&)>& produce,
                            bool* in_place = nullptr);

// The replacing write of a file the user chose (an exported backup): the same temporary file,
// flush, rename and folder flush, with the same modes, but a symbolic link at the path is
// followed to the file it names, which is then replaced, and nothing else in the folder is
// touched. The temporary's name is cut where needed so that it fits wherever the destination's
// own name fits. A folder or another file that is no regular file at the path fails with Io and is
// left as it is. `check`, when given, is asked about the folder the file is then written in, before
// anything is written there: its failure is the answer, and nothing is written.
Status write_replacing_chosen(const std::filesystem::path& destination, std::string_view text,
                              const std::function<Status(const Folder&)>& check = {});

namespace detail {
// The temporary file, flush, rename and folder flush that both replacing writes share.
Status replace_through_temporary(const Folder& dir, std::string_view target,
                                 const std::function<Status(FileOutput&)>& produce, bool* in_place,
                                 const std::function<Status()>& before_rename = {});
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
  friend Status detail::replace_through_temporary(const Folder&, std::string_view,
                                                  const std::function<Status(FileOutput&)>&, bool*,
                                                  const std::function<Status()>&);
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

}  // namespace mvd::storage
