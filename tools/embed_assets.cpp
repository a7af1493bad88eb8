// Build tool: turns the page's build output into the program's asset table.
//
//   embed_assets <dist folder> <output .cpp>
//
// Every file of the folder becomes one entry, keyed by its path ("/" separated, leading "/") and
// stored Brotli-compressed. Every JavaScript file contributes a script hash to the page's security
// policy, the main script (the one index.html loads) first. The names of the files are whatever the
// page's build made; nothing here knows them in advance.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::string bytes;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + path.string());
  return out.str();
}

std::string compress(const std::string& bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256 failed");
  }
  std::string base64(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

// The src of the first script element of the entry page.
std::string main_script_key(const std::string& html) {
  std::size_t tag = html.find("<script");
  while (tag != std::string::npos) {
    std::size_t end = html.find('>', tag);
    std::string element = html.substr(tag, end - tag);
    std::size_t src = element.find("src=\"");
    if (src != std::string::npos) {
      std::size_t start = src + 5;
      std::string value = element.substr(start, element.find('"', start) - start);
      if (!value.empty() && value.front() != '/') value.insert(value.begin(), '/');
      return value;
    }
    tag = html.find("<script", end);
  }
  throw std::runtime_error("index.html loads no script");
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F || c == '?') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <dist folder> <output .cpp>\n";
    return 2;
  }
  try {
    fs::path root = argv[1];
    std::vector<File> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::string key;
      for (const fs::path& part : fs::relative(entry.path(), root)) {
        key.push_back('/');
        key += part.string();
      }
      files.push_back({key, read_all(entry.path())});
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

    auto index = std::find_if(files.begin(), files.end(), [](const File& f) { return f.key == "/index.html"; });
    if (index == files.end()) throw std::runtime_error("no index.html in " + root.string());
    std::string main_key = main_script_key(index->bytes);

    std::vector<const File*> scripts;
    for (const File& file : files) {
      if (ends_with(file.key, ".js")) scripts.push_back(&file);
    }
    auto main_script = std::find_if(scripts.begin(), scripts.end(), [&](const File* f) { return f->key == main_key; });
    if (main_script == scripts.end()) throw std::runtime_error("index.html loads " + main_key + ", which is not built");
    std::rotate(scripts.begin(), main_script, main_script + 1);

    std::ostringstream out;
    out << "// Written by tools/embed_assets from the page's build output. Do not edit.\n"
        << "#include \"shell/assets.hpp\"\n\nnamespace mvd::shell {\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::string packed = compress(files[i].bytes);
      out << "// " << files[i].key << ": " << files[i].bytes.size() << " bytes, " << packed.size()
          << " compressed\nconst std::uint8_t kAsset" << i << "[] = {";
      for (std::size_t b = 0; b < packed.size(); ++b) {
        if (b % 24 == 0) out << "\n ";
        out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ',';
      }
      out << "\n};\n\n";
    }
    out << "const AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "    {" << cpp_string(files[i].key) << ", kAsset" << i << ", sizeof kAsset" << i << "},\n";
    }
    out << "};\n\nconst CspHash kGlobalHashes[] = {\n";
    for (const File* script : scripts) {
      out << "    {CspHashKind::Script, " << cpp_string(sha256_source(script->bytes)) << "},  // " << script->key
          << "\n";
    }
    out << "};\n\nconst PageHashes kPageHashes[] = {\n    {\"/index.html\", {}},\n};\n\n"
        << "const AssetTable kTable{kEntries, kGlobalHashes, kPageHashes};\n\n}  // namespace\n\n"
        << "const AssetTable& embedded_assets() { return kTable; }\n\n}  // namespace mvd::shell\n";

    // Written only when it changed, so an unchanged page does not rebuild the program.
    std::string text = out.str();
    fs::path output = argv[2];
    if (fs::exists(output) && read_all(output) == text) return 0;
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.good()) throw std::runtime_error("cannot write " + output.string());
  } catch (const std::exception& error) {
    std::cerr << "embed_assets: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
