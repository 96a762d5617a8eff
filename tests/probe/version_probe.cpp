// A tiny program that prints the version it was built with: the self-update tests put one
// build in place of another and run the result.
#include <cstdio>

int main() {
    std::puts(ZELK_PROBE_VERSION);
    return 0;
}
