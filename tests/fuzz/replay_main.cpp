// Runs a fuzz target over files without libFuzzer, so that seeds and every
// input that ever made a target fail are ordinary tests in every build.
//
//   replay FILE_OR_FOLDER...
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

// Hands each file named on the command line, or found directly in a named folder, to the fuzz
// target linked in, and exits with 1 if a file could not be opened. The targets report a bad input
// by aborting, which ends the whole run at that input, so the failure count covers unreadable
// files only.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

static int replay_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return 1;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

int main(int argc, char** argv) {
    int failures = 0, replayed = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat info;
        if (stat(argv[i], &info) == 0 && S_ISDIR(info.st_mode)) {
            DIR* folder = opendir(argv[i]);
            while (folder != nullptr) {
                const dirent* entry = readdir(folder);
                if (entry == nullptr) {
                    closedir(folder);
                    break;
                }
                const std::string path = std::string(argv[i]) + "/" + entry->d_name;
                // Folders are read one level deep: names that start with a dot, "." and ".." among
                // them, and entries that are not regular files are passed over and count neither
                // as replayed nor as failed.
                if (entry->d_name[0] != '.' && stat(path.c_str(), &info) == 0 &&
                    S_ISREG(info.st_mode)) {
                    failures += replay_file(path);
                    ++replayed;
                }
            }
        } else {
            failures += replay_file(argv[i]);
            ++replayed;
        }
    }
    std::printf("replayed %d inputs\n", replayed);
    return failures == 0 ? 0 : 1;
}
