// Test and benchmark inputs for the compressor: small edge cases, random
// bytes, English text, a program binary and a large generated text.
#pragma once

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::test {

struct TCorpusFile {
  std::string name;
  std::string data;
  bool compressible;  // other coders store it rather than compress it
};

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The license texts every Debian system carries: about 250 KB of English.
inline std::string LicenseText() {
  std::string text;
  for (const char* name : {"GPL-3", "GPL-2", "LGPL-2.1", "LGPL-3", "Apache-2.0", "MPL-2.0", "GFDL-1.3", "Artistic"})
    text += ReadWhole(std::string("/usr/share/common-licenses/") + name);
  return text;
}

inline std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Lines of words drawn from the license texts with a skewed distribution:
// compressible like prose, but not a repetition of one text.
inline std::string GeneratedText(size_t n, unsigned seed) {
  std::istringstream words(LicenseText());
  std::vector<std::string> vocabulary;
  for (std::string w; words >> w && vocabulary.size() < 6000;) vocabulary.push_back(w);
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(n + 100);
  size_t line = 0;
  while (out.size() < n) {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    const std::string& w = vocabulary[static_cast<size_t>(u * u * u * (vocabulary.size() - 1))];
    out += w;
    line += w.size() + 1;
    if (line > 70) {
      out += '\n';
      line = 0;
    } else {
      out += ' ';
    }
  }
  out.resize(n);
  return out;
}

inline std::vector<TCorpusFile> Lh5Corpus(bool withLarge) {
  std::vector<TCorpusFile> files = {
      {"empty", "", false},
      {"onebyte", "x", false},
      {"equal10000", std::string(10000, 'e'), true},
      {"random1m", RandomBytes(1 << 20, 1), false},
      {"text", LicenseText(), true},
      {"binary", ReadWhole("/usr/bin/bash"), true},
  };
  if (withLarge) files.push_back({"large20m", GeneratedText(20 << 20, 2), true});
  return files;
}

}  // namespace corvane::test
