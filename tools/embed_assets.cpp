// Build-time tool: compresses the front-end files with Brotli and writes the
// C++ source of the read-only asset table, sorted by key.
//
//   embed_assets OUTPUT.cpp KEY=FILE...

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Asset {
  std::string key;
  std::string file;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("compression failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 2) throw std::runtime_error("usage: embed_assets OUTPUT.cpp KEY=FILE...");
  std::vector<Asset> assets;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos || arg[0] != '/') throw std::runtime_error("bad asset argument: " + arg);
    assets.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
  for (size_t i = 1; i < assets.size(); ++i) {
    if (assets[i].key == assets[i - 1].key) throw std::runtime_error("duplicate asset key " + assets[i].key);
  }

  std::ostringstream src;
  src << "// Generated at build time from the front-end folder; do not edit.\n"
      << "#include \"embedded_assets.h\"\n\nnamespace {\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    std::string packed = compress(read_file(assets[i].file));
    src << "const unsigned char asset" << i << "[] = {";
    for (size_t j = 0; j < packed.size(); ++j) {
      if (j % 24 == 0) src << "\n";
      src << static_cast<unsigned>(static_cast<unsigned char>(packed[j])) << ",";
    }
    src << "};\n";
  }
  src << "const ondrix::AssetEntry kAssets[] = {\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    src << "    {\"" << assets[i].key << "\", asset" << i << ", sizeof asset" << i << "},\n";
  }
  src << "};\n}  // namespace\n\nnamespace ondrix {\n"
      << "std::span<const AssetEntry> embedded_assets() { return kAssets; }\n}  // namespace ondrix\n";

  std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << src.str();
    if (!out.flush()) throw std::runtime_error("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), argv[1]) != 0) throw std::runtime_error("cannot write " + std::string(argv[1]));
  return 0;
} catch (const std::exception& e) {
  std::cerr << "embed_assets: " << e.what() << "\n";
  return 1;
}
