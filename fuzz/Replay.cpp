// The replay driver of the fuzz targets in the ordinary build: feeds every seed
// file, then a fixed number of mutations of them (bit flips, byte sets,
// truncations, erased, copied and inserted runs, splices of two seeds) made
// with a fixed pseudo-random sequence, so a run is short and the same every
// time. A check that fails in the target ends the program abnormally; the
// input it failed on is reported and written to the artifact file, which the
// program replays when given it as a seed.
// The ordinary build links every target into one program, which takes the
// target's name first:
//   fuzz_replay <name> [--mutations N] [--seed S] [--max-len L] [--artifact FILE] <seed folder or file>...
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// In the program of every target (FuzzTargets.cpp, generated): makes the named
// target the one LLVMFuzzerTestOneInput runs; false, with the names listed, if
// there is none of that name.
extern "C" __attribute__((weak)) bool CorvaneFuzzSelect(const char* name);

namespace {

struct Seed {
  std::string sName;
  std::vector<uint8_t> aBytes;
};

// What the crash handler reports; set before every input.
char s_szLabel[512] = "";
char s_szArtifact[1024] = "";
const uint8_t* s_pInput = nullptr;
size_t s_uInputSize = 0;

void WriteAll(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
    size -= static_cast<size_t>(n);
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

// Async-signal-safe: names the input, saves it, then dies of the same signal.
void OnCrash(int signal) {
  WriteText(2, "\nfuzz replay: the target failed on ");
  WriteText(2, s_szLabel);
  WriteText(2, "\n");
  if (s_szArtifact[0] && s_pInput) {
    const int fd = ::open(s_szArtifact, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      WriteAll(fd, s_pInput, s_uInputSize);
      ::close(fd);
      WriteText(2, "fuzz replay: input written to ");
      WriteText(2, s_szArtifact);
      WriteText(2, "\n");
    }
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void InstallCrashHandlers() {
  // Its own stack, so a stack overflow is reported too.
  static std::vector<char> s_aStack(1 << 16);
  stack_t stack{};
  stack.ss_sp = s_aStack.data();
  stack.ss_size = s_aStack.size();
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = &OnCrash;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) ::sigaction(signal, &action, nullptr);
}

// SplitMix64: small, fixed and the same on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : m_uState(seed) {}
  uint64_t Next() {
    uint64_t z = (m_uState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1; 0 when n is 0.
  size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }

 private:
  uint64_t m_uState;
};

const uint8_t kInteresting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x20, 0x0A, '<', '>', '"', '\\', '9'};

// One change of input; other is another seed for splices.
void MutateOnce(std::vector<uint8_t>& input, const std::vector<uint8_t>& other, Random& random) {
  const size_t size = input.size();
  switch (random.Below(8)) {
    case 0:  // flip a bit
      if (size) input[random.Below(size)] ^= static_cast<uint8_t>(1u << random.Below(8));
      break;
    case 1:  // set a byte to a boundary value
      if (size) input[random.Below(size)] = kInteresting[random.Below(sizeof(kInteresting))];
      break;
    case 2:  // truncate
      input.resize(random.Below(size + 1));
      break;
    case 3: {  // erase a run
      if (!size) break;
      const size_t at = random.Below(size);
      const size_t count = 1 + random.Below(std::min<size_t>(size - at, 64));
      input.erase(input.begin() + at, input.begin() + at + count);
      break;
    }
    case 4: {  // copy a run of itself elsewhere
      if (!size) break;
      const size_t from = random.Below(size);
      const size_t count = 1 + random.Below(std::min<size_t>(size - from, 64));
      const std::vector<uint8_t> run(input.begin() + from, input.begin() + from + count);
      input.insert(input.begin() + random.Below(size + 1), run.begin(), run.end());
      break;
    }
    case 5: {  // insert random bytes
      const size_t count = 1 + random.Below(8);
      const size_t at = random.Below(size + 1);
      for (size_t i = 0; i < count; ++i) input.insert(input.begin() + at, static_cast<uint8_t>(random.Next()));
      break;
    }
    case 6: {  // a 32-bit boundary value, either byte order
      if (size < 4) break;
      static const uint32_t kWords[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x10000u, 0xFFFFu};
      const uint32_t word = kWords[random.Below(std::size(kWords))];
      const size_t at = random.Below(size - 3);
      const bool big = random.Below(2);
      for (int i = 0; i < 4; ++i) input[at + i] = static_cast<uint8_t>(word >> (8 * (big ? 3 - i : i)));
      break;
    }
    default: {  // splice: a head of this one, a tail of the other
      const size_t head = random.Below(size + 1);
      const size_t tail = random.Below(other.size() + 1);
      input.resize(head);
      input.insert(input.end(), other.begin() + tail, other.end());
      break;
    }
  }
}

bool ReadFile(const std::filesystem::path& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Seed files in name order, so the runs do not depend on the directory order.
bool CollectSeeds(const std::string& argument, std::vector<Seed>& seeds) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<fs::path> files;
  if (fs::is_directory(argument, error)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(argument, error))
      if (entry.is_regular_file(error)) files.push_back(entry.path());
    if (error) return false;
    std::sort(files.begin(), files.end());
  } else if (fs::is_regular_file(argument, error)) {
    files.push_back(argument);
  } else {
    return false;
  }
  for (const fs::path& file : files) {
    Seed seed;
    seed.sName = file.string();
    if (!ReadFile(file, seed.aBytes)) return false;
    seeds.push_back(std::move(seed));
  }
  return true;
}

uint64_t Digest(uint64_t hash, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
  return (hash ^ bytes.size()) * 0x100000001B3ull;
}

void RunOne(const std::vector<uint8_t>& input) {
  // A private copy of exactly the input's size, as libFuzzer hands it over.
  const std::unique_ptr<uint8_t[]> copy(new uint8_t[input.size() ? input.size() : 1]);
  if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
  s_pInput = copy.get();
  s_uInputSize = input.size();
  LLVMFuzzerTestOneInput(copy.get(), input.size());
  s_pInput = nullptr;
}

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s %s[--mutations N] [--seed S] [--max-len L] [--artifact FILE] <seed folder or file>...\n",
               program, CorvaneFuzzSelect ? "<target> " : "");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mutations = 200, seed = 0x5EEDF00Du, maxLength = 1u << 20;
  std::vector<std::string> sources;
  int first = 1;
  if (CorvaneFuzzSelect) {
    if (argc < 2 || std::strncmp(argv[1], "--", 2) == 0) return Usage(argv[0]);
    if (!CorvaneFuzzSelect(argv[1])) return 2;
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--mutations" && hasValue) mutations = std::strtoull(argv[++i], nullptr, 10);
    else if (argument == "--seed" && hasValue) seed = std::strtoull(argv[++i], nullptr, 0);
    else if (argument == "--max-len" && hasValue) maxLength = std::strtoull(argv[++i], nullptr, 10);
    else if (argument == "--artifact" && hasValue) std::snprintf(s_szArtifact, sizeof(s_szArtifact), "%s", argv[++i]);
    else if (argument.rfind("--", 0) == 0) return Usage(argv[0]);
    else sources.push_back(argument);
  }
  if (sources.empty()) return Usage(argv[0]);
  std::vector<Seed> seeds;
  for (const std::string& source : sources)
    if (!CollectSeeds(source, seeds)) {
      std::fprintf(stderr, "fuzz replay: cannot read the seeds in %s\n", source.c_str());
      return 1;
    }
  if (seeds.empty()) {
    std::fprintf(stderr, "fuzz replay: no seed files in the given folders\n");
    return 1;
  }
  InstallCrashHandlers();
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  uint64_t digest = 0xCBF29CE484222325ull;
  for (const Seed& s : seeds) {
    std::snprintf(s_szLabel, sizeof(s_szLabel), "seed %s", s.sName.c_str());
    digest = Digest(digest, s.aBytes);
    RunOne(s.aBytes);
  }
  Random random(seed);
  std::vector<uint8_t> input;
  for (uint64_t m = 0; m < mutations; ++m) {
    const Seed& base = seeds[random.Below(seeds.size())];
    const Seed& other = seeds[random.Below(seeds.size())];
    input = base.aBytes;
    const size_t changes = 1 + random.Below(4);
    for (size_t c = 0; c < changes; ++c) MutateOnce(input, other.aBytes, random);
    if (input.size() > maxLength) input.resize(maxLength);
    std::snprintf(s_szLabel, sizeof(s_szLabel), "mutation %" PRIu64 " (of %s)", m, base.sName.c_str());
    digest = Digest(digest, input);
    RunOne(input);
  }
  std::printf("fuzz replay: %zu seeds and %" PRIu64 " mutations passed (inputs digest %016" PRIx64 ")\n", seeds.size(),
              mutations, digest);
  return 0;
}
