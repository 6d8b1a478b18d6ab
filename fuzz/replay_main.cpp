// Replays a fuzz target's seed corpus without libFuzzer: every file of the
// folders (or the files) named on the command line, or of the corpus folder
// compiled in, goes once through LLVMFuzzerTestOneInput, in name order. The
// test tree builds each target with this main, so the sanitizers see every
// seed on every test run. Fails when there is no seed to replay.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::vector<std::string> roots(argv + 1, argv + argc);
#ifdef ORVALIS_FUZZ_CORPUS
    if (roots.empty())
        roots.emplace_back(ORVALIS_FUZZ_CORPUS);
#endif
    std::vector<fs::path> files;
    for (const std::string& root : roots) {
        std::error_code error;
        if (fs::is_regular_file(root, error)) {
            files.emplace_back(root);
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root, error))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        if (error) {
            std::fprintf(stderr, "replay: cannot read %s: %s\n", root.c_str(), error.message().c_str());
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "replay: no seed to replay\n");
        return 2;
    }
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A copy of exactly the file's size on the heap: a read past it is a report.
        auto* data = new std::uint8_t[bytes.empty() ? 1 : bytes.size()];
        std::copy(bytes.begin(), bytes.end(), data);
        LLVMFuzzerTestOneInput(data, bytes.size());
        delete[] data;
    }
    std::printf("replay: %zu seeds\n", files.size());
    return 0;
}
