// Compression ratio and speed of our -lh5- coder on the test corpus, beside
// jlha -lh5- (compression), liblhasa's -lh5- decoder in-process (expansion)
// and gzip -6, all in one run:
//
//   build/bench/lh5/bench_lh5 --benchmark_counters_tabular=true
//
// "ratio" is the compressed size in percent of the input; bytes_per_second
// is input bytes (compression) or output bytes (expansion) per second. The
// jlha and gzip rows run the programs, so they include process start-up.
#include <corvane/transfer/lh5/Lh5Coder.h>

#include <benchmark/benchmark.h>
#include <lha_decoder.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Lh5Corpus.h"

namespace {

using corvane::platform::vcl::TMemoryStream;
using corvane::transfer::TLh5Coder;

const std::vector<corvane::test::TCorpusFile>& Corpus() {
  static const auto corpus = corvane::test::Lh5Corpus(true);
  return corpus;
}

std::string Folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/bench_lh5_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

std::string Encode(const std::string& data) {
  TMemoryStream in, out;
  in.Write(data.data(), static_cast<int32_t>(data.size()));
  in.SetPosition(0);
  TLh5Coder::Encode(in, static_cast<uint32_t>(data.size()), out);
  return std::string(static_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

void SetRatio(benchmark::State& state, size_t packed, size_t size) {
  state.counters["ratio"] = size ? 100.0 * static_cast<double>(packed) / static_cast<double>(size) : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void Compress(benchmark::State& state, size_t index) {
  const auto& f = Corpus()[index];
  size_t packed = 0;
  for (auto _ : state) {
    TMemoryStream in, out;
    in.Write(f.data.data(), static_cast<int32_t>(f.data.size()));
    in.SetPosition(0);
    TLh5Coder::Encode(in, static_cast<uint32_t>(f.data.size()), out);
    packed = static_cast<size_t>(out.Size());
  }
  SetRatio(state, packed, f.data.size());
}

void Expand(benchmark::State& state, size_t index) {
  const auto& f = Corpus()[index];
  const std::string stream = Encode(f.data);
  for (auto _ : state) {
    TMemoryStream in, out;
    in.Write(stream.data(), static_cast<int32_t>(stream.size()));
    in.SetPosition(0);
    if (TLh5Coder::Decode(in, stream.size(), static_cast<uint32_t>(f.data.size()), out) != 0 ||
        out.Size() != static_cast<int64_t>(f.data.size()))
      state.SkipWithError("our decoder failed");
  }
  SetRatio(state, stream.size(), f.data.size());
}

// liblhasa's decoder over the same stream.
void LhasaExpand(benchmark::State& state, size_t index) {
  const auto& f = Corpus()[index];
  const std::string stream = Encode(f.data);
  std::string out(f.data.size(), '\0');
  for (auto _ : state) {
    struct Source {
      const std::string* s;
      size_t pos;
    } src{&stream, 0};
    auto read = [](void* buf, size_t len, void* user) -> size_t {
      auto* s = static_cast<Source*>(user);
      const size_t n = std::min(len, s->s->size() - s->pos);
      std::memcpy(buf, s->s->data() + s->pos, n);
      s->pos += n;
      return n;
    };
    char name[] = "-lh5-";
    LHADecoder* d = lha_decoder_new(lha_decoder_for_name(name), read, &src, f.data.size());
    size_t done = 0;
    while (done < out.size()) {
      const size_t n = lha_decoder_read(d, reinterpret_cast<uint8_t*>(out.data()) + done, out.size() - done);
      if (n == 0) break;
      done += n;
    }
    lha_decoder_free(d);
    if (done != f.data.size()) state.SkipWithError("liblhasa stopped early");
  }
  SetRatio(state, stream.size(), f.data.size());
}

size_t FileSize(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

std::string Input(size_t index) {
  const auto& f = Corpus()[index];
  const std::string path = Folder() + "/" + f.name;
  if (access(path.c_str(), F_OK) != 0 || FileSize(path) != f.data.size()) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out) {
      std::fwrite(f.data.data(), 1, f.data.size(), out);
      std::fclose(out);
    }
  }
  return path;
}

// jlha -lh5- with a level-0 header: the packed size is at offset 7.
void JlhaCompress(benchmark::State& state, size_t index) {
  const auto& f = Corpus()[index];
  const std::string input = Input(index), archive = Folder() + "/" + f.name + ".lzh";
  size_t packed = 0;
  for (auto _ : state) {
    std::remove(archive.c_str());
    const std::string cmd = "cd " + Folder() + " && jlha c0o5q " + f.name + ".lzh " + f.name + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("jlha failed (is jlha-utils installed?)");
  }
  if (FILE* a = std::fopen(archive.c_str(), "rb")) {
    unsigned char h[16] = {};
    if (std::fread(h, 1, sizeof h, a) == sizeof h)
      packed = h[7] | h[8] << 8 | h[9] << 16 | static_cast<size_t>(h[10]) << 24;
    std::fclose(a);
  }
  SetRatio(state, packed, f.data.size());
}

void Gzip6(benchmark::State& state, size_t index) {
  const auto& f = Corpus()[index];
  const std::string input = Input(index), output = Folder() + "/" + f.name + ".gz";
  for (auto _ : state) {
    const std::string cmd = "gzip -6 -c " + input + " > " + output;
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("gzip failed");
  }
  SetRatio(state, FileSize(output), f.data.size());
}

void Register() {
  for (size_t i = 0; i < Corpus().size(); ++i) {
    const std::string& n = Corpus()[i].name;
    const bool large = Corpus()[i].data.size() > (4u << 20);
    benchmark::RegisterBenchmark(("compress/corvane/" + n).c_str(), Compress, i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("compress/jlha/" + n).c_str(), JlhaCompress, i)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(large ? 1 : 3)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("compress/gzip-6/" + n).c_str(), Gzip6, i)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("expand/corvane/" + n).c_str(), Expand, i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("expand/liblhasa/" + n).c_str(), LhasaExpand, i)->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string cleanup = "rm -rf " + Folder();
  if (Folder().rfind("/tmp/bench_lh5_", 0) == 0 && std::system(cleanup.c_str()) != 0) return 1;
  return 0;
}
