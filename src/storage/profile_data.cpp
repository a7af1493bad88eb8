#include "storage/profile_data.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "storage/atomic_file.hpp"
#include "storage/crypto.hpp"
#include "storage/envelope.hpp"
#include "storage/paths.hpp"

namespace mvd::storage {

Result<AppData> load_plain_app_data(std::string_view id) {
  auto path = profile_data_path(id);
  struct stat st {};
  if (!path || ::stat(path->c_str(), &st) != 0) return default_app_data();
  auto content = read_text_file(*path);
  if (!content) return std::move(content).error();
  document_size_hint().record(content->size());
  return deserialize_app_data(std::string_view(*content));
}

namespace {

// Hands a writer's pieces to the temporary file of a replacing write; the first failure stops it.
class FileSink final : public json::Sink {
 public:
  explicit FileSink(FileOutput& out) : out_(out) {}
  bool put(char* data, std::size_t size) override {
    status_ = out_.write(std::string_view(data, size));
    bytes_ += size;
    return status_.ok();
  }
  Status& status() { return status_; }
  std::size_t bytes() const { return bytes_; }

 private:
  FileOutput& out_;
  Status status_;
  std::size_t bytes_ = 0;
};

}  // namespace

Status save_app_data(const AppData& data, const std::optional<ProfileKey>& key, std::string_view id,
                     platform::Random& random) {
  auto dir = profile_dir(id);
  if (!dir) return app_error_from_io(EINVAL);
  if (Status made = create_private_dirs(*dir); !made) return made;
  const std::filesystem::path target = *dir / "data.json";
  // The file form of the records cannot fail to be written: no Serialization error arises here.
  if (!key) {
    return write_replacing_with(target, [&](FileOutput& out) -> Status {
      FileSink sink(out);
      json::write_document(data, json::Form::File, sink);
      document_size_hint().record(sink.bytes());
      return std::move(sink.status());
    });
  }
  // The cipher is set up before anything is written: its failure leaves no file behind.
  EnvelopeSealer sealer(*key, data.settings.lock_timeout_minutes);
  if (Status started = sealer.start(random); !started) return started;
  return write_replacing_with(target, [&](FileOutput& out) -> Status {
    FileSink sink(out);
    json::Writer envelope(json::Form::File, sink);
    std::size_t plain_bytes = 0;
    Status sealed = sealer.write(envelope, [&](json::Writer& plain) {
      json::Codec<AppData>::write(plain, data);
      plain_bytes = plain.written();
    });
    envelope.finish();
    if (!sink.status()) return std::move(sink.status());
    if (sealed) document_size_hint().record(plain_bytes);
    return sealed;
  });
}

Status save_app_data(const AppData& data, const std::optional<ProfileKey>& key, std::string_view id) {
  return save_app_data(data, key, id, platform::system_random());
}

}  // namespace mvd::storage
