// Huffman code construction for the -lh5- blocks.
#include "Lh5Private.h"

#include <cstddef>
#include <vector>

namespace corvane::transfer::lh5 {

namespace {

// A min-heap of node numbers ordered by count, 1-based as the construction
// is described: the smaller child wins, the left one on a tie.
class TNodeHeap {
 public:
  explicit TNodeHeap(const std::vector<uint32_t>& counts) : FCounts(counts) { FNodes.push_back(0); }
  int Size() const { return static_cast<int>(FNodes.size()) - 1; }
  void Push(int node) { FNodes.push_back(node); }
  int Top() const { return FNodes[1]; }
  void Heapify() {
    for (int i = Size() / 2; i >= 1; --i) SiftDown(i);
  }
  int Pop() {
    const int top = FNodes[1];
    FNodes[1] = FNodes.back();
    FNodes.pop_back();
    if (Size() > 0) SiftDown(1);
    return top;
  }
  void ReplaceTop(int node) {
    FNodes[1] = node;
    SiftDown(1);
  }

 private:
  void SiftDown(int i) {
    const int node = FNodes[i];
    const int size = Size();
    for (int j = 2 * i; j <= size; j = 2 * i) {
      if (j < size && FCounts[FNodes[j]] > FCounts[FNodes[j + 1]]) ++j;
      if (FCounts[node] <= FCounts[FNodes[j]]) break;
      FNodes[i] = FNodes[j];
      i = j;
    }
    FNodes[i] = node;
  }

  const std::vector<uint32_t>& FCounts;
  std::vector<int> FNodes;
};

}  // namespace

int MakeHuffman(int n, const uint32_t* freq, uint8_t* len, uint16_t* code) {
  std::vector<uint32_t> counts(freq, freq + n);
  counts.resize(2 * n);
  TNodeHeap heap(counts);
  for (int i = 0; i < n; ++i) {
    len[i] = 0;
    if (freq[i]) heap.Push(i);
  }
  if (heap.Size() < 2) {
    const int only = heap.Size() == 1 ? heap.Top() : 0;
    code[only] = 0;
    return only;
  }
  heap.Heapify();

  // Join the two rarest nodes until one is left; leaves are listed in the
  // order they leave the heap, so the rarest come first.
  std::vector<int> left(2 * n), right(2 * n), leafOrder;
  leafOrder.reserve(n);
  int next = n;
  while (heap.Size() > 1) {
    const int i = heap.Pop();
    if (i < n) leafOrder.push_back(i);
    const int j = heap.Top();
    if (j < n) leafOrder.push_back(j);
    const int k = next++;
    counts[k] = counts[i] + counts[j];
    left[k] = i;
    right[k] = j;
    heap.ReplaceTop(k);
  }
  const int root = next - 1;

  // Leaves per depth, everything at 16 or deeper counted as 16.
  std::array<uint32_t, kMaxCodeBits + 1> perLength{};
  std::vector<std::pair<int, int>> stack{{root, 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (node < n) {
      ++perLength[depth < kMaxCodeBits ? depth : kMaxCodeBits];
    } else {
      stack.push_back({left[node], depth + 1});
      stack.push_back({right[node], depth + 1});
    }
  }
  // Bring the Kraft sum back to exactly 2^16: each step drops one 16-bit
  // code and splits the longest shorter code into two one bit longer.
  uint64_t kraft = 0;
  for (int l = 1; l <= kMaxCodeBits; ++l) kraft += static_cast<uint64_t>(perLength[l]) << (kMaxCodeBits - l);
  for (; kraft % 65536 != 0; --kraft) {
    --perLength[kMaxCodeBits];
    for (int l = kMaxCodeBits - 1; l > 0; --l) {
      if (perLength[l]) {
        --perLength[l];
        perLength[l + 1] += 2;
        break;
      }
    }
  }
  std::size_t taken = 0;
  for (int l = kMaxCodeBits; l > 0; --l)
    for (uint32_t c = 0; c < perLength[l]; ++c) len[leafOrder[taken++]] = static_cast<uint8_t>(l);

  MakeCanonicalCodes(n, len, code);
  return root;
}

bool MakeCanonicalCodes(int n, const uint8_t* len, uint16_t* code) {
  std::array<uint32_t, kMaxCodeBits + 2> count{}, start{};
  for (int i = 0; i < n; ++i) {
    if (len[i] > kMaxCodeBits) return false;
    ++count[len[i]];
  }
  start[1] = 0;
  for (int l = 1; l <= kMaxCodeBits; ++l) start[l + 1] = (start[l] + count[l]) << 1;
  if (start[kMaxCodeBits + 1] != (1u << (kMaxCodeBits + 1))) return false;
  for (int i = 0; i < n; ++i) code[i] = len[i] ? static_cast<uint16_t>(start[len[i]]++) : 0;
  return true;
}

}  // namespace corvane::transfer::lh5
