// Runs a fuzz entry point without libFuzzer: first every file of a seed corpus, then a
// bounded, seeded stream of random and mutated inputs, and prints how many it ran.
//
// Usage: <program> <corpus directory> [runs] [seed]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::string;

constexpr std::size_t kMaxInputSize = 4096;

// Fragments that move a mutated text between JSON's kinds and edges.
const char* const kTokens[] = {"{",    "}",      "[",          "]",    "\"", ",",   ":",
                               "null", "true",   "false",      "0",    "-1", "1.5", "1e308",
                               "-0",   "1e-400", "2147483648", "\"\"", "[]", "{}",  "\"x\""};

std::vector<Input> readCorpus(const std::filesystem::path& directory) {
  std::vector<Input> corpus;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::sort(corpus.begin(), corpus.end());
  return corpus;
}

class Mutator {
 public:
  Mutator(std::uint32_t seed, const std::vector<Input>& corpus) : random_(seed), corpus_(corpus) {}

  Input next() {
    if (corpus_.empty() || pick(8) == 0) return randomBytes();
    Input input = corpus_[pick(corpus_.size())];
    for (std::size_t steps = 1 + pick(4); steps > 0; --steps) mutate(input);
    if (input.size() > kMaxInputSize) input.resize(kMaxInputSize);
    return input;
  }

 private:
  std::size_t pick(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }

  char randomByte() { return static_cast<char>(pick(256)); }

  Input randomBytes() {
    Input input(pick(64), '\0');
    for (char& byte : input) byte = randomByte();
    return input;
  }

  void mutate(Input& input) {
    const std::size_t at = pick(input.size() + 1);
    switch (pick(6)) {
      case 0:  // flip a bit
        if (at < input.size()) input[at] = static_cast<char>(input[at] ^ (1 << pick(8)));
        break;
      case 1:  // replace a byte
        if (at < input.size()) input[at] = randomByte();
        break;
      case 2:  // insert a token
        input.insert(at, kTokens[pick(std::size(kTokens))]);
        break;
      case 3:  // erase a range
        input.erase(at, pick(16));
        break;
      case 4:  // copy a range of the input elsewhere in it
        if (!input.empty()) input.insert(at, input.substr(pick(input.size()), pick(32)));
        break;
      default: {  // splice in a range of another seed
        const Input& other = corpus_[pick(corpus_.size())];
        if (!other.empty()) input.insert(at, other.substr(pick(other.size()), pick(64)));
        break;
      }
    }
  }

  std::mt19937 random_;
  const std::vector<Input>& corpus_;
};

void run(const Input& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus directory> [runs] [seed]\n", argv[0]);
    return 2;
  }
  const std::vector<Input> corpus = readCorpus(argv[1]);
  const long runs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20000;
  const auto seed = static_cast<std::uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1);

  long count = 0;
  for (const Input& input : corpus) {
    run(input);
    ++count;
  }
  Mutator mutator(seed, corpus);
  for (long i = 0; i < runs; ++i) {
    run(mutator.next());
    ++count;
  }
  std::printf("ran %ld inputs (%zu seeds, seed %u)\n", count, corpus.size(), seed);
  return 0;
}
