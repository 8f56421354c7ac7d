// Stands in for the program "daemon" shipped beside the executable: echoes its arguments.
#include <cstdio>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("%s%s", i > 1 ? " " : "", argv[i]);
    std::printf("\n");
    std::fprintf(stderr, "daemon: done\n");
    return 7;
}
