// Replays a fuzzer's corpus through its LLVMFuzzerTestOneInput, so an ordinary build checks
// every input the fuzzer once found interesting. A crash or sanitizer report fails the test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

int main(int argc, char **argv) {
    namespace fs = std::filesystem;
    std::size_t inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path root(argv[i]);
        if (!fs::exists(root)) {
            std::fprintf(stderr, "no corpus at %s\n", argv[i]);
            continue;
        }
        std::vector<fs::path> files;
        if (fs::is_directory(root)) {
            for (const auto &entry : fs::recursive_directory_iterator(root)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
        } else {
            files.push_back(root);
        }
        for (const auto &file : files) {
            std::ifstream stream(file, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
            ++inputs;
        }
    }
    // Always an input of no bytes too: the smallest case is where decoders slip.
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::printf("replayed %zu corpus inputs\n", inputs);
    return 0;
}
