// Without libFuzzer: runs the target once on every file named on the command line or
// held in a directory named there (the seed corpus), so a plain build checks the corpus.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int replay_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Every name is made absolute first: a target may change the working directory.
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path = std::filesystem::absolute(argv[i]);
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> held;
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file()) held.push_back(entry.path());
            std::sort(held.begin(), held.end());
            files.insert(files.end(), held.begin(), held.end());
        } else {
            files.push_back(path);
        }
    }
    int failures = 0;
    for (const auto& file : files) failures += replay_file(file);
    std::printf("%d inputs replayed\n", (int)files.size());
    return failures == 0 && !files.empty() ? 0 : 1;
}
